/* What the operating system charges to start and end a C program. */
int main(void) {
    return 0;
}
