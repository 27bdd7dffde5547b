#!/usr/bin/env python3
"""Writes the fuzz target's seed corpus: a valid request for every function
code, at and beside the address limits, broadcasts, and the other scenes the
target's two setup bytes select (see driver_fuzzer.cpp)."""
import pathlib

RAW, CHARS, BINARY, STRETCHED = 0, 1, 2, 3
WRONG_LRC = 0x04
STATION_0, STATION_255 = 0x01, 0x02
EARLIER_REPLY = 0x04
NO_AREAS, LB_ONLY, LW_ONLY = 0x08, 0x10, 0x18
NO_CALLBACK = 0x20

SEEDS = {
    # Binary message bytes: station, function code, fields.
    "fc01_read_coils": (BINARY, 0, "01 01 0000 0010"),
    "fc02_read_inputs": (BINARY, 0, "01 02 0003 000A"),
    "fc03_read_registers": (BINARY, 0, "01 03 0000 0002"),
    "fc04_read_input_registers": (BINARY, 0, "01 04 0010 007F"),
    "fc05_write_coil_on": (BINARY, 0, "01 05 0005 FF00"),
    "fc05_write_coil_off": (BINARY, 0, "01 05 0006 0000"),
    "fc06_write_register": (BINARY, 0, "01 06 0001 0003"),
    "fc07_unserved": (BINARY, 0, "01 07 0000 0000"),
    "fc0f_write_coils": (BINARY, 0, "01 0F 0000 000A 02 8D03"),
    "fc10_write_registers": (BINARY, 0, "01 10 0001 0002 04 000A 0102"),
    "broadcast_fc06": (BINARY, 0, "00 06 0001 0003"),
    "broadcast_fc0f": (BINARY, 0, "00 0F 0000 000A 02 8D03"),
    "broadcast_fc10": (BINARY, 0, "00 10 0005 0001 02 0001"),
    "broadcast_fc03": (BINARY, 0, "00 03 0000 0001"),
    "limit_fc01_59999": (BINARY, 0, "01 01 EA5F 0001"),
    "limit_fc03_60000": (BINARY, 0, "01 03 EA60 0000"),
    "limit_fc01_2040": (BINARY, 0, "01 01 0000 07F8"),
    "limit_fc03_128": (BINARY, 0, "01 03 0000 0080"),
    "limit_fc05_60000": (BINARY, 0, "01 05 EA60 FF00"),
    "limit_fc06_60001": (BINARY, 0, "01 06 EA61 1234"),
    "limit_fc0f_59990": (BINARY, 0, "01 0F EA56 000A 02 0000"),
    "limit_fc10_59999": (BINARY, 0, "01 10 EA5F 0001 02 ABCD"),
    "fc05_bad_value": (BINARY, 0, "01 05 0005 1234"),
    "fc10_short": (BINARY, 0, "01 10 0000 0002 04 0001"),
    "wrong_lrc_fc03": (BINARY | WRONG_LRC, 0, "01 03 0000 0002"),
    "wrong_lrc_broadcast": (BINARY | WRONG_LRC, 0, "00 06 0001 0003"),
    "earlier_reply_fc03": (BINARY, EARLIER_REPLY, "01 03 0000 0002"),
    "no_areas_fc06": (BINARY, NO_AREAS, "01 06 0001 0003"),
    "lb_only_fc03": (BINARY, LB_ONLY, "01 03 0000 0002"),
    "lw_only_fc0f": (BINARY, LW_ONLY, "01 0F 0000 0008 01 FF"),
    "no_callback_fc10": (BINARY, NO_CALLBACK, "01 10 0001 0002 04 000A 0102"),
    "station_255_fc01": (BINARY, STATION_255, "FF 01 0000 0008"),
    "station_0_fc05": (BINARY, STATION_0, "00 05 0001 FF00"),
}


def main():
    corpus = pathlib.Path(__file__).resolve().parent / "corpus"
    corpus.mkdir(exist_ok=True)
    for name, (frame, host, message) in SEEDS.items():
        body = bytes.fromhex(message)
        (corpus / name).write_bytes(bytes([frame, host]) + body)
    # Frames as characters, written as a master sends them.
    (corpus / "raw_fc03").write_bytes(bytes([RAW, 0]) + b":010300000002FA\r\n")
    (corpus / "raw_fc05_lowercase").write_bytes(bytes([RAW, 0]) + b":01050005ff00F6\r\n")
    (corpus / "chars_fc06_lowercase").write_bytes(bytes([CHARS, 0]) + b"0106000a00ff")
    # 3 x 43,690 fill characters after a read request: a frame of 131,087
    # characters, whose byte count wraps at 65,536.
    (corpus / "stretched_fc03").write_bytes(
        bytes([STRETCHED, 0, 0xAA, 0xAA]) + b"0" + bytes.fromhex("010300000002"))
    # 1,026 characters after a single write: an echo that frameData cannot hold.
    (corpus / "stretched_fc06").write_bytes(
        bytes([STRETCHED, 0, 0x01, 0x56]) + b"0" + bytes.fromhex("010600010003"))


if __name__ == "__main__":
    main()
