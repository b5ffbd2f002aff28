// The trivial program the ShellExec benchmark starts.
int main() { return 0; }
