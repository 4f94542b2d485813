// The picture framework's clipboard as the desktop sees it: what the
// process clipboard holds as a bitmap goes on the system clipboard as an
// image, which image editors, office programs and chat windows paste.
#pragma once

#include <QImage>

// The process clipboard's bitmap as an image; a null image when it holds none.
QImage ClipboardBitmapImage();

// Puts the process clipboard's bitmap on the system clipboard as an image.
// False when the process clipboard holds no bitmap.
bool PublishClipboardBitmap();
