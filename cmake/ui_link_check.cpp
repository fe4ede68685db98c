// Linked with the whole control kit and nothing of the core (see src/CMakeLists.txt): it only has
// to link.
int main()
{
    return 0;
}
