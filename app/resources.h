// The pictures and the text stored with the window, compiled into the program.
#pragma once

#include <string>
#include <vector>

#include <QByteArray>

// The placeholder: a 250 x 250 colour JPEG of two hands holding a phone whose
// screen shows a QR code.
QByteArray PlaceholderPictureBytes();
// The program's icon: a 128 x 128 24-bit PNG.
QByteArray IconBytes();
// The ten lines of the help memo, in Bulgarian.
std::vector<std::string> HelpTextLines();
