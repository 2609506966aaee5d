#!/usr/bin/env python3
"""render_invoice.py: renders a template with a data file through libtarnik, from Python with
ctypes, and writes the output document as JSON on standard output, one page at a time (the way to read a
large document whose pages were spooled to temporary files).

    python3 render_invoice.py LIBTARNIK TEMPLATE DATA.json

The output is the same bytes `tarnik render TEMPLATE --data DATA.json --utf8` prints. Strings go
in as UTF-8 bytes with their lengths; strings come back as (pointer, length) pairs that stay valid
until the next call on the same engine, so each is copied at once with ctypes.string_at.
"""
import ctypes
import sys

OK = 0
PROGRESS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_int64, ctypes.c_int64, ctypes.c_int64)


def load(path):
    lib = ctypes.CDLL(path)
    engine = ctypes.c_void_p
    text = [ctypes.c_char_p, ctypes.c_size_t]
    out = [ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)]
    signatures = {
        "tarnik_engine_new": ([], engine),
        "tarnik_engine_free": ([engine], None),
        "tarnik_last_error": ([engine, ctypes.POINTER(ctypes.c_size_t)], ctypes.c_void_p),
        "tarnik_set_template_name": ([engine] + text, ctypes.c_int),
        "tarnik_set_encoding": ([engine] + text + text, ctypes.c_int),
        "tarnik_set_progress_callback": ([engine, PROGRESS, ctypes.c_void_p], ctypes.c_int),
        "tarnik_open_job": ([engine], ctypes.c_int),
        "tarnik_send_data": ([engine] + text, ctypes.c_int),
        "tarnik_run": ([engine], ctypes.c_int),
        "tarnik_page_count": ([engine, ctypes.POINTER(ctypes.c_int64)], ctypes.c_int),
        "tarnik_page_json": ([engine, ctypes.c_int64] + out, ctypes.c_int),
        "tarnik_document_info_json": ([engine] + out, ctypes.c_int),
    }
    for name, (args, result) in signatures.items():
        function = getattr(lib, name)
        function.argtypes = args
        function.restype = result
    return lib


class TarnikError(Exception):
    pass


class Engine:
    def __init__(self, lib):
        self.lib = lib
        self.handle = lib.tarnik_engine_new()
        if not self.handle:
            raise MemoryError("tarnik_engine_new")

    def close(self):
        self.lib.tarnik_engine_free(self.handle)
        self.handle = None

    def check(self, status, step):
        if status != OK:
            length = ctypes.c_size_t()
            message = ctypes.string_at(self.lib.tarnik_last_error(self.handle, ctypes.byref(length)), length.value)
            raise TarnikError(f"{step}: {message.decode('utf-8', 'replace')}")

    def call(self, name, *args):
        self.check(getattr(self.lib, name)(self.handle, *args), name)

    def text_call(self, name, *texts):
        args = []
        for text in texts:
            data = text.encode("utf-8") if isinstance(text, str) else text
            args += [data, len(data)]
        self.call(name, *args)

    def string_call(self, name, *args):
        pointer, length = ctypes.c_void_p(), ctypes.c_size_t()
        self.call(name, *args, ctypes.byref(pointer), ctypes.byref(length))
        return ctypes.string_at(pointer.value, length.value)


def report_progress(user, done, total, pages):
    sys.stderr.write(f"progress: {done} of {total} records, {pages} pages\n")
    return 1  # go on


def document_frame(engine):
    """The document's JSON up to its list of pages, '{"nAncho":...,"nAlto":...,"aPaginas":[', taken
    from the document's description {"nAncho":...,"nAlto":...,"nPaginas":...,...}."""
    info = engine.string_call("tarnik_document_info_json")
    return info[: info.index(b',"nPaginas"')] + b',"aPaginas":['



def main(argv):
    if len(argv) != 4:
        sys.stderr.write("usage: render_invoice.py LIBTARNIK TEMPLATE DATA.json\n")
        return 2
    lib = load(argv[1])
    with open(argv[3], "rb") as f:
        data = f.read()
    engine = Engine(lib)
    progress = PROGRESS(report_progress)  # kept alive for as long as the engine may call it
    try:
        engine.text_call("tarnik_set_template_name", argv[2])
        engine.text_call("tarnik_set_encoding", "UTF-8", "UTF-8")
        engine.call("tarnik_set_progress_callback", progress, None)
        engine.call("tarnik_open_job")
        engine.text_call("tarnik_send_data", data)
        engine.call("tarnik_run")
        pages = ctypes.c_int64()
        engine.call("tarnik_page_count", ctypes.byref(pages))
        out = sys.stdout.buffer
        out.write(document_frame(engine))
        for page in range(1, pages.value + 1):
            if page > 1:
                out.write(b",")
            out.write(engine.string_call("tarnik_page_json", page))
        out.write(b"]}\n")
    except TarnikError as error:
        sys.stderr.write(f"render_invoice.py: {error}\n")
        return 1
    finally:
        engine.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
