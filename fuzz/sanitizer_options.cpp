// Every fuzz target stops at the first undefined behaviour, except what third-party headers do.
extern "C" const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1:suppressions=" UBSAN_SUPPRESSIONS;
}
