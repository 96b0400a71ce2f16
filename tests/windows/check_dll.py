#!/usr/bin/python3
"""Checks lumivane.dll as a file, independently of our own PE and PiPL code.

usage: check_dll.py DLL PIPL_FILE [NATIVE_MODULE]

DLL is the built module, PIPL_FILE the bytes that lumivane_pipl_gen wrote. Checks that the DLL is
an x64 DLL, exports exactly MainEntry and PluginDataEntryFunction2 (undecorated, no forwarders),
imports only system DLLs (no MinGW runtime DLL), and holds exactly one "PIPL" resource, id 16000,
language 1033, whose bytes equal PIPL_FILE and, if NATIVE_MODULE (an ELF shared object) is given,
its ".pipl" section. Prints every failure and exits 1 if there was one.
Run it with Debian's /usr/bin/python3, which has python3-pefile.
"""

import re
import struct
import sys

import pefile

EXPECTED_EXPORTS = {b"MainEntry", b"PluginDataEntryFunction2"}
PIPL_TYPE = "PIPL"
PIPL_ID = 16000
PIPL_LANGUAGE = 1033  # MAKELANGID(LANG_ENGLISH 0x09, SUBLANG_ENGLISH_US 0x01)

# System DLLs a module may import. The MinGW runtime DLLs (libstdc++-6, libgcc_s_seh-1,
# libwinpthread-1) are not among them: the host loads one file.
SYSTEM_DLL = re.compile(
    r"^(kernel32|kernelbase|ntdll|msvcrt|ucrtbase|user32|advapi32|bcrypt|api-ms-win-[a-z0-9-]+)\.dll$",
    re.IGNORECASE)


def check_header(pe, failures):
    if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]:
        failures.append(f"machine is {pe.FILE_HEADER.Machine:#x}, not x86-64 (0x8664)")
    if not pe.is_dll():
        failures.append("the file is not a DLL")


def check_exports(pe, failures):
    directory = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if directory is None:
        failures.append("no export directory")
        return
    names = [symbol.name for symbol in directory.symbols]
    if None in names:
        failures.append("an export by ordinal only")
    if sorted(n for n in names if n is not None) != sorted(EXPECTED_EXPORTS):
        shown = ", ".join(n.decode(errors="replace") for n in names if n is not None)
        failures.append(f"exports are [{shown}], expected exactly MainEntry and "
                        "PluginDataEntryFunction2")
    for symbol in directory.symbols:
        if symbol.forwarder is not None:
            failures.append(f"export {symbol.name!r} is forwarded to {symbol.forwarder!r}")


def check_imports(pe, failures):
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        name = entry.dll.decode(errors="replace")
        if not SYSTEM_DLL.match(name):
            failures.append(f"imports {name}, which is not a system DLL")


def find_pipl_resources(pe):
    """Every (type, id, language, bytes) whose type is the string PIPL_TYPE."""
    found = []
    for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if type_entry.name is None or str(type_entry.name) != PIPL_TYPE:
            continue
        for id_entry in type_entry.directory.entries:
            for language_entry in id_entry.directory.entries:
                data = language_entry.data.struct
                language = language_entry.data.lang | (language_entry.data.sublang << 10)
                identifier = id_entry.id if id_entry.name is None else str(id_entry.name)
                found.append((identifier, language,
                              pe.get_data(data.OffsetToData, data.Size)))
    return found


def check_pipl(pe, expected, failures):
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        failures.append("no resource directory")
        return
    resources = find_pipl_resources(pe)
    if len(resources) != 1:
        listed = ", ".join(f"id {i} language {l}" for i, l, _ in resources) or "none"
        failures.append(f"expected one {PIPL_TYPE} resource, found {len(resources)}: {listed}")
    for identifier, language, data in resources:
        if identifier != PIPL_ID:
            failures.append(f"{PIPL_TYPE} resource id is {identifier!r}, expected {PIPL_ID}")
        if language != PIPL_LANGUAGE:
            failures.append(f"{PIPL_TYPE} resource language is {language}, "
                            f"expected {PIPL_LANGUAGE}")
        if data != expected:
            offset = next((i for i, (a, b) in enumerate(zip(data, expected)) if a != b),
                          min(len(data), len(expected)))
            failures.append(f"{PIPL_TYPE} resource is {len(data)} bytes, the generator wrote "
                            f"{len(expected)}; they first differ at offset {offset}")


def elf_section(path, name):
    """The bytes of the named section of an ELF64 little-endian file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:6] != b"\x7fELF\x02\x01":
        raise ValueError(f"{path}: not an ELF64 little-endian file")
    (shoff,) = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)

    def header(i):  # name, offset, size
        base = shoff + i * shentsize
        return (struct.unpack_from("<I", data, base)[0],
                struct.unpack_from("<Q", data, base + 0x18)[0],
                struct.unpack_from("<Q", data, base + 0x20)[0])

    _, names_offset, _ = header(shstrndx)
    for i in range(shnum):
        name_index, offset, size = header(i)
        end = data.index(b"\0", names_offset + name_index)
        if data[names_offset + name_index:end] == name.encode():
            return data[offset:offset + size]
    raise ValueError(f"{path}: no {name} section")


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    dll_path, pipl_path = argv[1], argv[2]
    failures = []
    try:
        with open(pipl_path, "rb") as f:
            expected = f.read()
        pe = pefile.PE(dll_path)
        if len(argv) == 4 and elf_section(argv[3], ".pipl") != expected:
            failures.append(f"the generator's bytes ({pipl_path}) differ from the .pipl section "
                            f"of {argv[3]}")
    except (OSError, ValueError, pefile.PEFormatError) as error:
        print(f"check_dll: {error}", file=sys.stderr)
        return 1
    check_header(pe, failures)
    check_exports(pe, failures)
    check_imports(pe, failures)
    check_pipl(pe, expected, failures)
    for failure in failures:
        print(f"{dll_path}: {failure}", file=sys.stderr)
    if not failures:
        print(f"{dll_path}: x64 DLL, exports MainEntry and PluginDataEntryFunction2 only, system "
              f"imports only, {PIPL_TYPE} {PIPL_ID} (language {PIPL_LANGUAGE}) matches "
              f"{len(expected)} generated bytes" +
              (f", as in {argv[3]}" if len(argv) == 4 else ""))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
