/* A formatter that does nothing: it takes any arguments and exits 0 at once. The window's
   benchmark row puts it beside the program as code.exe. */
int main(void) {
    return 0;
}
