// What a page shows for a caption of the class library: a single "&" marks an accelerator and
// is hidden, "&&" stands for "&".
#pragma once

#include <string>
#include <string_view>

inline std::string ShownCaption(std::string_view caption) {
    std::string shown;
    for (size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] != '&')
            shown += caption[i];
        else if (i + 1 < caption.size() && caption[i + 1] == '&')
            shown += caption[++i];
    }
    return shown;
}
