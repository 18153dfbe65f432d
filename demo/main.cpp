// Placeholder entry; replaced by the demo.
int main() { return 0; }
