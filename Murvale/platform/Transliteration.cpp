#include "Transliteration.h"

#include <unicode/translit.h>
#include <unicode/uclean.h>
#include <unicode/unistr.h>

#include <malloc.h>

#include <memory>

namespace Platform {

std::optional<QString> transliterated(const QString &text, const QString &transformId)
{
    std::optional<QString> result;
    {
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeString id(reinterpret_cast<const char16_t *>(transformId.utf16()), int32_t(transformId.size()));
        std::unique_ptr<icu::Transliterator> transliterator(icu::Transliterator::createInstance(id, UTRANS_FORWARD, status));
        if (U_SUCCESS(status) && transliterator) {
            icu::UnicodeString buffer(reinterpret_cast<const char16_t *>(text.utf16()), int32_t(text.size()));
            transliterator->transliterate(buffer);
            result = QString(reinterpret_cast<const QChar *>(buffer.getBuffer()), buffer.length());
        }
    }
    // ICU keeps every rule set it compiled, about a megabyte for a script transform, for the
    // process's life; the program transliterates once, so hand it back. Safe only while no other
    // ICU object is open and no other thread is in ICU: this function's objects are gone here, and
    // the program makes no locale-aware comparison or legacy-codec conversion, the only ways Qt
    // keeps ICU objects of its own. ICU sets itself up again on the next call. The allocator keeps
    // what ICU freed unless asked to give it back.
    u_cleanup();
    malloc_trim(0);
    return result;
}

} // namespace Platform
