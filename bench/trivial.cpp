// The trivial C++ program that the tool's start-up is measured against: it
// links the C++ run-time as the tool does, and writes one line.
#include <iostream>

int main() {
  std::cout << "-\n";
  return 0;
}
