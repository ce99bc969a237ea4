// Saves what an X display shows, cut to the drawn area (everything that is not the black root
// window) with a small margin: screen_grab <file.png>, with DISPLAY set.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        return 2;
    }
    const QImage screen = app.primaryScreen()->grabWindow(0).toImage();
    QRect drawn;
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x) {
            if ((screen.pixel(x, y) & 0xffffff) != 0) {
                drawn |= QRect(x, y, 1, 1);
            }
        }
    }
    if (drawn.isEmpty()) {
        return 1;
    }
    return screen.copy(drawn.adjusted(-8, -8, 8, 8)).save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
