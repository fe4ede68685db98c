#!/usr/bin/env python3
"""Checks the message catalogue and turns it into C++ tables.

Usage: generate_catalogue.py KEYS_JSON OUTPUT_DIR

KEYS_JSON lists the supported locales with their catalogue files, the message keys with
their placeholder names in argument order, the alias keys and the keys only the catalogue
offers. The catalogue files sit beside it. Writes OUTPUT_DIR/catalogue_data.cpp and
OUTPUT_DIR/app_localizations_members.inc (each only when its content changes, so an
unchanged catalogue recompiles nothing).

Fails (exit status 1, every problem on stderr) when any catalogue lacks a key, holds one
that keys.json does not declare, has an empty text, or has a text whose placeholders differ
from the declared ones (names, or order of first use).
"""

import json
import os
import re
import sys

SOURCE_LOCALE = "en"
KEY_RE = re.compile(r"^[a-z][A-Za-z0-9]*$")
LOCALE_RE = re.compile(r"^([a-z]{2,3})(?:-([A-Z][a-z]{3}))?$")
FILE_RE = re.compile(r"^app_[A-Za-z_]+\.json$")
PLACEHOLDER_RE = re.compile(r"\{([A-Za-z_][A-Za-z0-9_]*)\}")

# A key that is a C++ keyword gets a trailing underscore as its member name (delete -> delete_).
CPP_KEYWORDS = set("""
alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
char32_t class compl concept const consteval constexpr constinit const_cast continue co_await
co_return co_yield decltype default delete do double dynamic_cast else enum explicit export
extern false float for friend goto if inline int long mutable namespace new noexcept not not_eq
nullptr operator or or_eq private protected public register reinterpret_cast requires return
short signed sizeof static static_assert static_cast struct switch template this thread_local
throw true try typedef typeid typename union unsigned using virtual void volatile wchar_t while
xor xor_eq
""".split())


class CatalogueError(Exception):
    pass


def load_json(path, errors):
    def no_duplicates(pairs):
        seen = {}
        for key, value in pairs:
            if key in seen:
                errors.append(f"{os.path.basename(path)}: key \"{key}\" appears twice")
            seen[key] = value
        return seen

    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f, object_pairs_hook=no_duplicates)
    except FileNotFoundError:
        raise CatalogueError(f"{path}: file not found")
    except (ValueError, UnicodeDecodeError) as e:
        raise CatalogueError(f"{path}: not valid JSON: {e}")


def read_schema(keys_path, errors):
    schema = load_json(keys_path, errors)
    name = os.path.basename(keys_path)
    if not isinstance(schema, dict):
        raise CatalogueError(f"{name}: the top level must be an object")
    unknown = set(schema) - {"locales", "aliases", "catalogueOnly", "messages"}
    if unknown:
        errors.append(f"{name}: unknown entries {sorted(unknown)}")

    messages = schema.get("messages")
    if not isinstance(messages, dict) or not messages:
        raise CatalogueError(f"{name}: \"messages\" must be a non-empty object")
    for key, placeholders in messages.items():
        if not KEY_RE.match(key):
            errors.append(f"{name}: message key \"{key}\" is not lower camel case")
        if not isinstance(placeholders, list) or not all(
                isinstance(p, str) and KEY_RE.match(p) for p in placeholders):
            errors.append(f"{name}: \"{key}\" must list its placeholder names")
            messages[key] = []
        elif len(set(placeholders)) != len(placeholders):
            errors.append(f"{name}: \"{key}\" lists a placeholder twice")

    locales = schema.get("locales")
    if not isinstance(locales, dict) or SOURCE_LOCALE not in locales:
        raise CatalogueError(f"{name}: \"locales\" must be an object that holds \"{SOURCE_LOCALE}\"")
    for tag, file_name in locales.items():
        if not LOCALE_RE.match(tag):
            errors.append(f"{name}: locale \"{tag}\" is not a language code with an optional script")
        if not isinstance(file_name, str) or not FILE_RE.match(file_name):
            raise CatalogueError(f"{name}: locale \"{tag}\" must name a file app_<language>.json")

    aliases = schema.get("aliases", {})
    if not isinstance(aliases, dict):
        raise CatalogueError(f"{name}: \"aliases\" must be an object")
    for alias, target in aliases.items():
        if not KEY_RE.match(alias) or alias in messages:
            errors.append(f"{name}: alias \"{alias}\" must be a new lower-camel-case key")
        if target not in messages:
            errors.append(f"{name}: alias \"{alias}\" reads \"{target}\", which is not a message")

    catalogue_only = schema.get("catalogueOnly", [])
    if not isinstance(catalogue_only, list):
        raise CatalogueError(f"{name}: \"catalogueOnly\" must be a list")
    for key in catalogue_only:
        if key not in messages:
            errors.append(f"{name}: catalogue-only key \"{key}\" is not a message")
        if key in aliases.values():
            errors.append(f"{name}: catalogue-only key \"{key}\" is read by an alias")

    return locales, messages, aliases, set(catalogue_only)


def placeholders_of(text):
    """Distinct placeholder names in order of first use."""
    return list(dict.fromkeys(PLACEHOLDER_RE.findall(text)))


def check_catalogue(file_name, texts, messages, errors):
    if not isinstance(texts, dict):
        errors.append(f"{file_name}: the top level must be an object")
        return {}
    for key, text in texts.items():
        if key not in messages:
            errors.append(f"{file_name}: key \"{key}\" is not declared in keys.json")
            continue
        if not isinstance(text, str):
            errors.append(f"{file_name}: \"{key}\" must be a text")
            continue
        if not text.strip():
            errors.append(f"{file_name}: \"{key}\" is empty")
            continue
        found = placeholders_of(text)
        if found != messages[key]:
            declared = ", ".join("{%s}" % p for p in messages[key]) or "none"
            used = ", ".join("{%s}" % p for p in found) or "none"
            errors.append(f"{file_name}: \"{key}\" uses placeholders {used}; keys.json declares {declared}")
    missing = [key for key in messages if key not in texts]
    for key in missing:
        errors.append(f"{file_name}: key \"{key}\" is missing")
    return {k: v for k, v in texts.items() if k in messages and isinstance(v, str)}


def c_string(text):
    out = ['"']
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out.append("\\%03o" % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def member_name(key):
    return key + "_" if key in CPP_KEYWORDS else key


def identifier(text):
    return re.sub(r"[^A-Za-z0-9]", "_", text)


def generate(locales, messages, aliases, catalogue_only, catalogues):
    keys = list(messages)
    index = {k: i for i, k in enumerate(keys)}
    files = []
    for file_name in locales.values():
        if file_name not in files:
            files.append(file_name)

    cpp = [
        "// Generated from l10n/keys.json and the catalogue files beside it by",
        "// l10n/generate_catalogue.py. Do not edit.",
        "",
        "#include \"i18n/app_localizations.h\"",
        "#include \"i18n/catalogue_data.h\"",
        "",
        "namespace zolvi::i18n::detail {",
        "namespace {",
        "",
    ]
    for key in keys:
        if messages[key]:
            names = ", ".join(c_string(p) for p in messages[key])
            cpp.append(f"constexpr const char *kPlaceholders_{key}[] = {{{names}}};")
    cpp.append("")
    cpp.append("constexpr MessageInfo kMessageData[] = {")
    for key in keys:
        ph = messages[key]
        ph_ref = f"kPlaceholders_{key}" if ph else "nullptr"
        in_tr = "false" if key in catalogue_only else "true"
        cpp.append(f"    {{{c_string(key)}, {ph_ref}, {len(ph)}, {in_tr}}},")
    cpp.append("};")
    for file_name in files:
        texts = catalogues[file_name]
        cpp.append("")
        cpp.append(f"constexpr const char *kTexts_{identifier(file_name)}[] = {{")
        for key in keys:
            value = c_string(texts[key]) if key in texts else "nullptr"
            cpp.append(f"    /* {key} */ {value},")
        cpp.append("};")
    cpp.append("")
    cpp.append("constexpr CatalogueInfo kCatalogueData[] = {")
    for tag, file_name in locales.items():
        language, script = LOCALE_RE.match(tag).groups()
        script_ref = c_string(script) if script else "nullptr"
        cpp.append(f"    {{{c_string(language)}, {script_ref}, kTexts_{identifier(file_name)}}},")
    cpp.append("};")
    if aliases:
        cpp.append("")
        cpp.append("constexpr AliasInfo kAliasData[] = {")
        for alias, target in aliases.items():
            cpp.append(f"    {{{c_string(alias)}, {index[target]}}},")
        cpp.append("};")
    cpp += [
        "",
        "} // namespace",
        "",
        "constinit const std::span<const MessageInfo> kMessages{kMessageData};",
        "constinit const std::span<const CatalogueInfo> kCatalogues{kCatalogueData};",
        f"constinit const int kSourceCatalogue = {list(locales).index(SOURCE_LOCALE)};",
        "constinit const std::span<const AliasInfo> kAliases"
        + ("{kAliasData};" if aliases else ";"),
        "",
        "} // namespace zolvi::i18n::detail",
        "",
        "namespace zolvi::i18n {",
        "",
    ]
    inc = [
        "// Generated from l10n/keys.json by l10n/generate_catalogue.py. Do not edit.",
        "// One member per message key; a key that is a C++ keyword ends in an underscore.",
    ]
    for key in keys:
        ph = messages[key]
        name = member_name(key)
        params = ", ".join(f"const QString &{p}" for p in ph)
        inc.append(f"QString {name}({params}) const;")
        if ph:
            args = ", ".join(ph)
            cpp.append(f"QString AppLocalizations::{name}({params}) const {{ return format({index[key]}, {{{args}}}); }}")
        else:
            cpp.append(f"QString AppLocalizations::{name}() const {{ return text({index[key]}); }}")
    cpp += ["", "} // namespace zolvi::i18n", ""]
    return "\n".join(cpp), "\n".join(inc) + "\n"


def write_if_changed(path, content):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == content:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(content)
    os.replace(tmp, path)


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    keys_path, out_dir = argv[1], argv[2]
    base = os.path.dirname(os.path.abspath(keys_path))
    errors = []
    try:
        locales, messages, aliases, catalogue_only = read_schema(keys_path, errors)
        catalogues = {}
        for file_name in dict.fromkeys(locales.values()):
            raw = load_json(os.path.join(base, file_name), errors)
            catalogues[file_name] = check_catalogue(file_name, raw, messages, errors)
    except CatalogueError as e:
        errors.append(str(e))
    if errors:
        for e in errors:
            print(f"l10n: error: {e}", file=sys.stderr)
        print(f"l10n: the message catalogue has {len(errors)} problem(s)", file=sys.stderr)
        return 1

    print(f"l10n: {len(catalogues)} catalogue files, every one with all {len(messages)} texts")
    cpp, inc = generate(locales, messages, aliases, catalogue_only, catalogues)
    os.makedirs(out_dir, exist_ok=True)
    write_if_changed(os.path.join(out_dir, "catalogue_data.cpp"), cpp)
    write_if_changed(os.path.join(out_dir, "app_localizations_members.inc"), inc)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
