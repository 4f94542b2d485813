#include "app/settings.h"

#include <cstdlib>

std::string ChartServiceUrl()
{
    const char* configured = std::getenv(ChartServiceUrlVariable);
    if (configured != nullptr && *configured != '\0') return configured;
    return DefaultChartServiceUrl;
}
