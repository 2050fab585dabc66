// Messages of the tuning reader and loaders, kept until they can go to the program log.
#pragma once

#include <string>
#include <vector>

void TuningLogPrintf(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));
std::vector<std::string>& TuningLogMessages();
