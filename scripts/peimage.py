"""Reads what the release checks and the package builder need from a PE32+ file: its
headers and sections, its imports and exports, its resources (the manifest and the
version information among them) and its certificate table (Authenticode signatures).

Only x86-64 images (PE32+) are taken; anything else raises ValueError.
"""

import struct

DIRECTORY_EXPORT = 0
DIRECTORY_IMPORT = 1
DIRECTORY_RESOURCE = 2
DIRECTORY_SECURITY = 4
DIRECTORY_DEBUG = 6
DIRECTORY_DELAY_IMPORT = 13

RT_VERSION = 16
RT_MANIFEST = 24

WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002
WIN_CERT_REVISION_2_0 = 0x0200


class Image:
    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.data = f.read()
        if self.data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        if self.data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (self.machine, count, self.timestamp, symbol_table, self.symbols, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", self.data, pe + 4)
        optional = pe + 24
        if struct.unpack_from("<H", self.data, optional)[0] != 0x20B:
            raise ValueError("not a PE32+ image")
        directories = struct.unpack_from("<I", self.data, optional + 108)[0]
        self.directories = [struct.unpack_from("<II", self.data, optional + 112 + 8 * i)
                            for i in range(directories)]
        strings = symbol_table + 18 * self.symbols  # long section names live here
        self.sections = {}
        table = optional + optional_size
        for i in range(count):
            raw = self.data[table + 40 * i:table + 40 * i + 40]
            name = raw[:8].rstrip(b"\0").decode("ascii")
            if name.startswith("/"):
                start = strings + int(name[1:])
                name = self.data[start:self.data.index(b"\0", start)].decode("ascii")
            vsize, vaddr, rsize, rptr = struct.unpack_from("<IIII", raw, 8)
            self.sections[name] = (vaddr, vsize, rptr, rsize)

    # -- addresses --------------------------------------------------------------------

    def section_bytes(self, name):
        vaddr, vsize, rptr, rsize = self.sections[name]
        return self.data[rptr:rptr + min(vsize, rsize)]

    def offset(self, rva):
        for vaddr, vsize, rptr, rsize in self.sections.values():
            if vaddr <= rva < vaddr + max(vsize, rsize):
                return rptr + rva - vaddr
        raise ValueError(f"RVA {rva:#x} is in no section")

    def string_at(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def directory(self, index):
        """(RVA, size) of a data directory; (0, 0) when the image has none."""
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def directory_timestamp(self, index):
        rva, size = self.directory(index)
        return struct.unpack_from("<I", self.data, self.offset(rva) + 4)[0] if size else 0

    # -- imports and exports ----------------------------------------------------------

    def _import_names(self, thunk_rva):
        names = []
        while True:
            thunk = struct.unpack_from("<Q", self.data, self.offset(thunk_rva))[0]
            if thunk == 0:
                return names
            if thunk & (1 << 63):
                names.append(f"#{thunk & 0xFFFF}")  # by ordinal
            else:
                names.append(self.string_at((thunk & 0x7FFFFFFF) + 2))  # past the hint
            thunk_rva += 8

    def imports(self):
        """{DLL name: [function names]} of the import directory and of the delay-load
        directory, the names as the image writes them."""
        result = {}
        rva, size = self.directory(DIRECTORY_IMPORT)
        if size:
            entry = self.offset(rva)
            while True:
                lookup, _, _, name, first = struct.unpack_from("<IIIII", self.data, entry)
                if name == 0:
                    break
                result.setdefault(self.string_at(name), []).extend(self._import_names(lookup or first))
                entry += 20
        rva, size = self.directory(DIRECTORY_DELAY_IMPORT)
        if size:
            entry = self.offset(rva)
            while True:
                fields = struct.unpack_from("<8I", self.data, entry)
                if fields[1] == 0:
                    break
                result.setdefault(self.string_at(fields[1]), []).extend(self._import_names(fields[4]))
                entry += 32
        return result

    def exports(self):
        """The names the image exports (none when it has no export directory)."""
        rva, size = self.directory(DIRECTORY_EXPORT)
        if not size:
            return []
        (_, _, _, _, _, _, _, name_count, _, names_rva, _) = struct.unpack_from(
            "<IIHHIIIIIII", self.data, self.offset(rva))
        table = self.offset(names_rva)
        return [self.string_at(struct.unpack_from("<I", self.data, table + 4 * i)[0])
                for i in range(name_count)]

    # -- resources --------------------------------------------------------------------

    def resource_timestamps(self):
        rva, size = self.directory(DIRECTORY_RESOURCE)
        if size == 0:
            return []
        base = self.offset(rva)
        stamps, pending = [], [0]
        while pending:
            table = base + pending.pop()
            stamps.append(struct.unpack_from("<I", self.data, table + 4)[0])
            named, ids = struct.unpack_from("<HH", self.data, table + 12)
            for i in range(named + ids):
                _, target = struct.unpack_from("<II", self.data, table + 16 + 8 * i)
                if target & 0x80000000:
                    pending.append(target & 0x7FFFFFFF)
        return stamps

    def resources(self):
        """{(type, name, language): bytes} of every resource whose type and name are
        numbers (named entries are left out: the product uses none)."""
        rva, size = self.directory(DIRECTORY_RESOURCE)
        if size == 0:
            return {}
        base = self.offset(rva)

        def entries(table):
            named, ids = struct.unpack_from("<HH", self.data, base + table + 12)
            for i in range(named + ids):
                key, target = struct.unpack_from("<II", self.data, base + table + 16 + 8 * i)
                if not key & 0x80000000:
                    yield key, target

        found = {}
        for kind, names in entries(0):
            for name, languages in entries(names & 0x7FFFFFFF):
                for language, leaf in entries(languages & 0x7FFFFFFF):
                    data_rva, data_size = struct.unpack_from("<II", self.data, base + leaf)
                    start = self.offset(data_rva)
                    found[(kind, name, language)] = self.data[start:start + data_size]
        return found

    def resource(self, kind, name):
        """The bytes of resource kind/name in whatever language it has; None when absent."""
        for (k, n, _), data in sorted(self.resources().items()):
            if (k, n) == (kind, name):
                return data
        return None

    def version_strings(self):
        """The StringFileInfo values of version resource 1 ({name: text}, from its first
        string table)."""
        block = self.resource(RT_VERSION, 1)
        if block is None:
            return {}
        strings = {}

        def walk(offset, end, depth):
            while offset < end:
                length, value_length, text_type = struct.unpack_from("<HHH", block, offset)
                if length == 0:
                    return
                key_start = offset + 6
                key_end = key_start
                while block[key_end:key_end + 2] != b"\0\0":
                    key_end += 2
                key = block[key_start:key_end].decode("utf-16-le")
                value_start = (key_end + 2 + 3) & ~3
                if depth == 2:  # a String in a StringTable in StringFileInfo
                    raw = block[value_start:value_start + 2 * value_length] if text_type else b""
                    strings.setdefault(key, raw.decode("utf-16-le").rstrip("\0"))
                elif (depth == 0 and key == "StringFileInfo") or depth == 1:
                    walk(value_start, offset + length, depth + 1)
                offset = (offset + length + 3) & ~3

        length, value_length, _ = struct.unpack_from("<HHH", block, 0)
        children = (6 + len("VS_VERSION_INFO\0") * 2 + 3) & ~3
        children = (children + value_length + 3) & ~3
        walk(children, length, 0)
        return strings

    # -- signatures -------------------------------------------------------------------

    def certificates(self):
        """[(revision, type, bytes)] of the certificate table. Its directory entry holds a
        file offset, not an RVA."""
        offset, size = self.directory(DIRECTORY_SECURITY)
        found = []
        end = offset + size
        while size and offset + 8 <= end:
            length, revision, kind = struct.unpack_from("<IHH", self.data, offset)
            if length < 8:
                raise ValueError(f"certificate entry of {length} bytes")
            found.append((revision, kind, self.data[offset + 8:offset + length]))
            offset = (offset + length + 7) & ~7
        return found

    def authenticode_signatures(self):
        """How many PKCS#7 signed-data entries (Authenticode) the image carries."""
        return sum(1 for revision, kind, _ in self.certificates()
                   if revision == WIN_CERT_REVISION_2_0 and kind == WIN_CERT_TYPE_PKCS_SIGNED_DATA)
