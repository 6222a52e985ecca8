#include "Controls.h"

#include <algorithm>
#include <random>

const TClassInfo& TControl::StaticClassInfo() {
    static const TClassInfo info(
        "TControl", &TComponent::StaticClassInfo(),
        {"Left", "Top", "Width", "Height", "Cursor", "Hint", "HelpType", "HelpKeyword",
         "HelpContext", "ParentCustomHint", "Align", "Anchors", "Margins", "CustomHint"});
    return info;
}

TControl::TControl(TComponent* owner) : TComponent(owner) {}

TControl::~TControl() {
    SetParent(nullptr);
}

void TControl::SetParent(TWinControl* parent) {
    if (parent == FParent)
        return;
    if (FParent != nullptr) {
        auto& list = FParent->FControls;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    FParent = parent;
    if (parent != nullptr)
        parent->FControls.push_back(this);
}

void TControl::SetHint(const std::string& value) {
    if (value == FHint)
        return;
    FHint = value;
    HintChanged();
}

const TClassInfo& TWinControl::StaticClassInfo() {
    static const TClassInfo info("TWinControl", &TControl::StaticClassInfo());
    return info;
}

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {}

TWinControl::~TWinControl() {
    // Child controls go with their parent window, whoever owns them.
    while (!FControls.empty())
        delete FControls.back();
}

int TWinControl::Handle() {
    if (FHandle == 0) {
        FHandle = kvNewWindowHandle();
        HandleCreated();
    }
    return FHandle;
}

const TClassInfo& TGraphicControl::StaticClassInfo() {
    static const TClassInfo info("TGraphicControl", &TControl::StaticClassInfo());
    return info;
}

namespace {

// A keyed permutation of the 32-bit numbers (a four-round Feistel network). Walking the
// permutation from a counter until the result is a positive 31-bit number gives every
// counter value its own handle, in an order a browser cannot guess, with no memory of the
// handles given out.
class HandlePermutation {
public:
    HandlePermutation() {
        std::random_device rd;
        for (uint32_t& k : FKeys)
            k = rd();
    }
    uint32_t operator()(uint32_t x) const {
        uint32_t left = x >> 16, right = x & 0xFFFF;
        for (uint32_t key : FKeys) {
            uint32_t next = left ^ Round(right, key);
            left = right;
            right = next;
        }
        return (left << 16) | right;
    }

private:
    static uint32_t Round(uint32_t half, uint32_t key) {
        uint32_t h = (half ^ key) * 0x9E3779B1u;
        h ^= h >> 15;
        h *= 0x85EBCA77u;
        h ^= h >> 13;
        return h & 0xFFFF;
    }
    uint32_t FKeys[4];
};

}  // namespace

int kvNewWindowHandle() {
    static const HandlePermutation permutation;
    static uint32_t counter = 0;
    uint32_t x = ++counter;
    do {
        x = permutation(x);
    } while (x == 0 || x > 0x7FFFFFFFu);
    return static_cast<int>(x);
}
