// What edit boxes and memos share: an el-input bound to <name>__txt whose change event posts
// the new text, and the handling of that post.
#pragma once

#include <string>
#include <string_view>

#include "VclEvent.h"
#include "forms/KorvoControlLibrary.h"

namespace kvvcl {

// The el-input's opening tag; `attributes` (type, class, readonly, ...) go in as written.
std::string TextInputTag(const TComponent* c, std::string_view attributes);

// Takes the posted text into `text` and runs `onChange` when the text changed; does nothing
// for a control the user cannot reach.
void ApplyTextChange(TControl& control, std::string& text, const TNotifyEvent& onChange,
                     const TEventMessage& message);

}  // namespace kvvcl
