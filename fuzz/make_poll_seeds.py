#!/usr/bin/env python3
"""Writes the seed corpus of poll_reply_fuzzer into fuzz/poll_corpus: for
each request of the target's table, a good reply, and a few damaged ones.
An input is the request's index, a piece-size seed, then the reply bytes."""

import os

HERE = os.path.dirname(os.path.abspath(__file__))


def frame(message):
    lrc = (-sum(message)) & 0xFF
    return b":" + message.hex().upper().encode() + f"{lrc:02X}".encode() + b"\r\n"


SEEDS = {
    "read_registers": (0, frame(bytes([1, 3, 4, 0x12, 0x34, 0xAB, 0xCD]))),
    "read_125_input_registers": (1, frame(bytes([1, 4, 250]) + bytes(250))),
    "read_coils": (2, frame(bytes([7, 1, 2, 0x8D, 0x03]))),
    "read_2000_inputs": (3, frame(bytes([1, 2, 250]) + bytes([0x55] * 250))),
    "write_register_echo": (4, frame(bytes([1, 6, 0, 4, 0x12, 0x34]))),
    "write_registers": (5, frame(bytes([1, 16, 0, 4, 0, 3]))),
    "write_coil_echo": (6, frame(bytes([1, 5, 0, 8, 0xFF, 0]))),
    "write_coils": (7, frame(bytes([1, 15, 0, 0, 0, 5]))),
    "read_floats": (8, frame(bytes([247, 3, 12]) + bytes(12))),
    "exception": (0, frame(bytes([1, 0x83, 2]))),
    "noise_then_frame": (0, b"\x00\xff\r\n:01" + frame(bytes([1, 3, 4, 0, 1, 0, 2]))),
    "cut_short": (0, frame(bytes([1, 3, 4, 0x12, 0x34, 0xAB, 0xCD]))[:9]),
}

if __name__ == "__main__":
    folder = os.path.join(HERE, "poll_corpus")
    os.makedirs(folder, exist_ok=True)
    for name, (request, reply) in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(bytes([request, 7]) + reply)
