// Carries the precompiled header the unit tests share (see OrvHelpers.cmake).
