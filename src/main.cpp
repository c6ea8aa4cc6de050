// Process entry of vesk-config.
int main() { return 1; }
