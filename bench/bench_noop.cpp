// The child of the ShellExec benchmarks: does nothing but, given a file name, append one byte
// to it, so that each side's starts can be counted and compared.
#include <cstdio>

int main(int argc, char** argv) {
  if (argc > 1) {
    if (std::FILE* f = std::fopen(argv[1], "ab")) {
      std::fputc('x', f);
      std::fclose(f);
    }
  }
  return 0;
}
