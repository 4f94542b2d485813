/*
 * Settles the chart service's address; a variable set to nothing counts as unset.
 */
#include "app/settings.h"

#include <cstdlib>

std::string ChosenChartServiceUrl(const std::string& urlOption)
{
    if (!urlOption.empty()) return urlOption;
    const char* configured = std::getenv(ChartServiceUrlVariable);
    if (configured != nullptr && *configured != '\0') return configured;
    return {};
}
