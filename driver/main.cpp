#include <cstdio>
int main() { std::puts("3.20.18"); return 0; }
