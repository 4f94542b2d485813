/*
 * Turns filter strings into entries and passes the dialogs to the UI host. The dialog objects hold
 * plain settings, and Execute gives the host the object itself, so the host can read them there.
 */
#include "platform/ui/dialogs.h"

#include "platform/ui/printers.h"
#include "platform/ui/uihost.h"

std::vector<TFilterEntry> ParseFilter(const std::string& filter)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = filter.find('|', start);
        parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    std::vector<TFilterEntry> entries;
    // Parts are taken in pairs, so a last description without patterns is dropped.
    // "Pictures|*.png;*.jpg" gives one entry with two patterns; an empty filter is a single empty
    // part and gives none.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        TFilterEntry entry{parts[i], {}};
        std::size_t from = 0;
        for (;;) {
            const std::size_t semicolon = parts[i + 1].find(';', from);
            std::string pattern = parts[i + 1].substr(from, semicolon == std::string::npos ? std::string::npos
                                                                                          : semicolon - from);
            // Doubled or trailing semicolons leave empty pieces, which are not patterns.
            if (!pattern.empty()) entry.Patterns.push_back(std::move(pattern));
            if (semicolon == std::string::npos) break;
            from = semicolon + 1;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool TSavePictureDialog::Execute()
{
    return UiHost().ExecuteSaveDialog(*this);
}

bool TPrintDialog::Execute()
{
    return UiHost().ExecutePrintDialog(*this, *Printer());
}
