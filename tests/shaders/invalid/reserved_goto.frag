// expect: error(#133) Reserved word: goto
void main() {
  float x = 1.0;
  goto done;
}
