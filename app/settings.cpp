#include "app/settings.h"

#include <cstdlib>

std::string ChartUrlOption;

std::string ChosenChartServiceUrl()
{
    if (!ChartUrlOption.empty()) return ChartUrlOption;
    const char* configured = std::getenv(ChartServiceUrlVariable);
    if (configured != nullptr && *configured != '\0') return configured;
    return {};
}
