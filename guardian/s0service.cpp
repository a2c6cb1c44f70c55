// Placeholder until the controller lands.
int main() { return 1; }
