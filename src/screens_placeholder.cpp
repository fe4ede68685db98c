namespace zolvi::screens { int placeholder() { return 0; } }
