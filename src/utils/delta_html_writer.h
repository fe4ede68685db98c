#pragma once

#include "utils/editor_delta.h"

#include <QString>

namespace zolvi {

// An editor document as HTML for e-mail and storage: formatting as inline style attributes,
// never style-sheet classes. Lines become "p" elements, headings "h1".."h6", list lines "li"
// elements in nested "ol" (ordered) or "ul" (bullet) lists (checklist lines as items led by a
// checkbox input), runs of code-block lines one "pre", quote lines "p" elements inside a
// "blockquote" with "border-left: 4px solid #ccc; padding-left: 16px"; links get the target
// "_blank". An empty line is "<p><br></p>". Spaces that HTML would collapse (runs, and spaces
// at a line's ends) are written alternately as no-break spaces, so reading the HTML back gives
// the same text. Embeds of kinds it does not know are left out.
QString writeDeltaAsHtml(const EditorDocument &document);

} // namespace zolvi
