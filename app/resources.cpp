/*
 * Reads each stored item afresh from its Qt resource path on every call; one that cannot be opened
 * comes back as empty bytes, not as an error.
 */
#include "app/resources.h"

#include <QFile>

namespace {

QByteArray ReadResource(const char* name)
{
    QFile file(QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

}  // namespace

QByteArray PlaceholderPictureBytes()
{
    return ReadResource(":/qrcode-generator/placeholder.jpg");
}

QByteArray IconBytes()
{
    return ReadResource(":/qrcode-generator/icon.png");
}

std::vector<std::string> HelpTextLines()
{
    const QString text = QString::fromUtf8(ReadResource(":/qrcode-generator/helptext.txt"));
    // Empty text splits into a single empty string, which the next step removes, so a resource
    // that cannot be read gives no lines.
    QStringList lines = text.split(QLatin1Char('\n'));
    // The file ends its last line with a line break, which starts no line.
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    std::vector<std::string> result;
    for (const QString& line : lines) result.push_back(line.toStdString());
    return result;
}
