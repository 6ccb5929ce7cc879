#include "framework/actions/action_groups.h"

// The names are untranslated: they must equal the "name" attributes of the
// action file, whatever the user's language.
QStringList actionGroupNames(int group)
{
    switch (group) {
    case 0: // document commands
        return {"Save", "Print", "Save As", "Open as a Layer", "Close Current Document", "Reload",
                "Save As PDF", "Save As EPS"};
    case 1: // history
        return {"Undo", "Redo"};
    case 2: // clipboard and deletion
        return {"Copy", "Cut", "Delete", "Copy to file"};
    case 3: // image and canvas commands
        return {"Clip", "Image Size", "Rotate 90 Degrees CW", "Rotate 90 Degrees CCW", "Rotate 180 Degrees",
                "Flip Canvas Horizontal", "Flip Canvas Vertical", "Image EXIF", "Image Attributes"};
    case 4: // selection tools
        return {"Magic Select Tool", "Rectangular Marquee Tool", "Polygonal Lasso Tool", "Lasso Tool",
                "Ellipse Select Tool", "Color Range", "Select All"};
    case 5: // selection commands; "Feather" is listed twice on purpose
        return {"Inverse", "Feather", "Deselect", "Move Selection", "Feather"};
    case 7: // painting and retouching tools
        return {"Brush Tool", "Eraser Tool", "Pencil Tool", "Red Eye Tool", "Dodge Tool", "Burn Tool",
                "Blur Brush Tool", "Sharpen Brush Tool", "Smudge Tool", "Bucket Tool", "Repair Tool",
                "Clone Stamp"};
    case 8: // text tool
        return {"Text Tool"};
    default: // group 6 and unknown selectors
        return {};
    }
}
