// The core with a Qt Gui class: the header is on Qt's include path, but the core links no Qt Gui,
// so the program does not link.
#include <QtGui/QGuiApplication>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    return 0;
}
