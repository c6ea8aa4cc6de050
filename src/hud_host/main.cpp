// Process entry of vesk-hud-host.
int main() { return 0; }
