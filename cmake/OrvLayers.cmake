# The include-layer check (scripts/check_layers.py against scripts/layers.txt)
# on the source tree, and its own test on scratch trees with forbidden includes.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME layering
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/check_layers.py ${PROJECT_SOURCE_DIR})
add_test(NAME layering_rejects_forbidden_includes
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/check_layers_test.py)
