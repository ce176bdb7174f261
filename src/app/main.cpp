#include <cstdio>

int main() {
  std::puts("Corvane 0.13.0");
  return 0;
}
