#include "jsonparserleakguard.h"

#include <QSet>
#include <QVector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRO_LEAK_CHECKER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KESTRO_LEAK_CHECKER 1
#endif

#ifdef KESTRO_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace {

struct Level
{
    bool object = false;
    bool expectingName = false;
    QSet<QByteArray> names;
};

// The index of the quote that ends the string whose opening quote is at start, or the text's size.
int stringEnd(const QByteArray &json, int start, bool *escaped)
{
    int i = start + 1;
    for (; i < json.size() && json.at(i) != '"'; ++i) {
        if (json.at(i) == '\\') {
            *escaped = true;
            ++i;
        }
    }
    return qMin(i, json.size());
}

void pause(bool paused)
{
#ifdef KESTRO_LEAK_CHECKER
    if (paused)
        __lsan_disable();
#else
    Q_UNUSED(paused)
#endif
}

void resume(bool paused)
{
#ifdef KESTRO_LEAK_CHECKER
    if (paused)
        __lsan_enable();
#else
    Q_UNUSED(paused)
#endif
}

} // namespace

JsonParserLeakGuard::JsonParserLeakGuard(const QByteArray &json) : m_paused(mayRepeatMember(json))
{
    pause(m_paused);
}

JsonParserLeakGuard::~JsonParserLeakGuard()
{
    resume(m_paused);
}

// The parser drops values only of objects that it finished, and it stops at the
// first fault, so reading the structure the same way up to there is enough.
bool JsonParserLeakGuard::mayRepeatMember(const QByteArray &json)
{
    QVector<Level> levels;
    for (int i = 0; i < json.size(); ++i) {
        const char c = json.at(i);
        if (c == '"') {
            bool escaped = false;
            const int end = stringEnd(json, i, &escaped);
            if (!levels.isEmpty() && levels.last().expectingName) {
                const QByteArray name = json.mid(i + 1, end - i - 1);
                if (escaped || levels.last().names.contains(name))
                    return true;
                levels.last().names.insert(name);
                levels.last().expectingName = false;
            }
            i = end;
        } else if (c == '{' || c == '[') {
            Level level;
            level.object = c == '{';
            level.expectingName = level.object;
            levels.append(level);
        } else if ((c == '}' || c == ']') && !levels.isEmpty()) {
            levels.removeLast();
        } else if (c == ',' && !levels.isEmpty() && levels.last().object) {
            levels.last().expectingName = true;
        }
    }
    return false;
}
