namespace zolvi::ui { int placeholder() { return 0; } }
