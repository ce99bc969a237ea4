#pragma once

#include <QIcon>

// The program's icon: the installed one from the icon theme, else the copy built into the program.
QIcon programIcon();
