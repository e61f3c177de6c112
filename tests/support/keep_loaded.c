/* Linked into every program of the sanitizer build: libraries loaded at run
   time (the GL driver) stay mapped until the leak check at exit, so what they
   leak is reported under their own names, which the suppressions can match. */
int dlclose(void* handle) {
  (void)handle;
  return 0;
}
