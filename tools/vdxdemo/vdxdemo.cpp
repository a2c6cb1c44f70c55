// Placeholder until the demo launcher lands.
int main() { return 1; }
