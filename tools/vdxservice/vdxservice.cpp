// Placeholder until the Guardian stand-in lands.
int main() { return 1; }
