#pragma once

struct ImDrawList;
struct ImDrawCmd;

// The renderer's blur of everything drawn so far, run from inside the frame's draw lists.
class BackdropBlur {
public:
    virtual ~BackdropBlur() = default;
    // Blurs the bound back buffer in place; false when it could not.
    virtual bool ApplyBackdropBlur() = 0;
    // A blur failed during this drawing; the frame renderer ends the program when it sees it.
    virtual bool Failed() const = 0;
    virtual void SetFailed() = 0;
};

// The draw callback the view inserts where the backdrop ends; its user data is the BackdropBlur.
void BackdropBlurCallback(const ImDrawList* drawList, const ImDrawCmd* command);
