/*
 * Gives the content view tests a recorder for opened links and one markdown answer that covers the
 * drawn block kinds. The recorder takes the place of the real launcher in the display context, and
 * the test later reads its list to see which links got through. The sample takes the address of an
 * image and returns finished text, which a test passes on as the view's content.
 */
#pragma once

#include "services/platform/url_launcher.h"

#include <QList>
#include <QString>
#include <QUrl>

namespace zolvi::test {

// Records the links it is asked to open instead of opening them.
class RecordingLauncher : public UrlLauncher {
public:
    // Kept in the order of the calls, with repeats, so a test can check both the count and the
    // order.
    QList<QUrl> opened;

protected:
    // Answers true, so the caller carries on as if the link had been opened.
    bool launch(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }
};

// A markdown answer that uses every kind of block the content view draws. `imageUrl` is the
// address of a PNG (a loopback server's).
inline QString richMarkdownSample(const QString &imageUrl)
{
    // The image address fills both %1 places, the block image and the inline one. In new sample
    // text a percent sign followed by a digit would be taken as another place to fill. Tests count
    // the three code fences and the single table, so changing those means changing the expected
    // numbers too.
    return QStringLiteral(
               "# Heading one\n\n"
               "Body text with **bold**, *italic*, ~~struck~~, `inline code`, a [link](https://example.com) "
               "and a colour `#0969da`.\n\n"
               "## Heading two\n\n"
               "### Heading three\n\n"
               "#### Heading four\n\n"
               "1. First\n"
               "   1. Nested a\n"
               "   2. Nested b\n"
               "      1. Deep i\n"
               "      2. Deep ii\n"
               "2. Second\n\n"
               "3. Third starts at three\n\n"
               "- Dot\n"
               "  - Ring\n"
               "    - Triangle\n"
               "      - Triangle again\n\n"
               "- [x] Done task\n"
               "- [ ] Open task with **bold**\n\n"
               "```python\n"
               "def greet(name):\n"
               "    # say hello\n"
               "    return f\"Hello, {name}!\" * 2\n"
               "```\n\n"
               "```cpp\n"
               "#include <vector>\n"
               "int main() {\n"
               "    std::vector<int> v{1, 2, 3}; // numbers\n"
               "    return v.size() > 2 ? 0 : 1;\n"
               "}\n"
               "```\n\n"
               "```bash\n"
               "for f in *.txt; do echo \"$f\"; done\n"
               "```\n\n"
               "| Name | Value | Note |\n"
               "|:-----|------:|------|\n"
               "| alpha | 1 | first row |\n"
               "| beta | 22 | `code` in a cell |\n\n"
               "> A quote with *emphasis*\n"
               "> over two lines.\n\n"
               "> [!WARNING]\n"
               "> Mind the gap.\n\n"
               "---\n\n"
               "![A red square](%1)\n\n"
               "Text with an inline ![dot](%1) image.\n\n"
               "Last paragraph.")
        .arg(imageUrl);
}

} // namespace zolvi::test
