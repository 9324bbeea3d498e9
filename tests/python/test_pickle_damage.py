"""Damaged pickles: a pickle of any class whose bytes were changed, cut short or extended is
refused (the data carries a checksum), and pickles of the format without checksum still load."""

import pickle
import random

import pytest
from test_object_protocols import VALUES, view


def damaged(data, rng):
    """`data` with one to four bytes changed, and in a third of the cases cut short or extended."""
    out = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        out[rng.randrange(len(out))] = rng.randrange(256)
    roll = rng.random()
    if roll < 0.2:
        del out[rng.randrange(len(out)):]
    elif roll < 0.33:
        out += bytes(rng.randrange(256) for _ in range(rng.randint(1, 9)))
    return bytes(out)


@pytest.mark.parametrize("name", sorted(VALUES))
def test_damaged_pickles_are_refused(name):
    value = VALUES[name]
    rng = random.Random(name)
    restore, (data,) = value.__reduce__()
    assert data[:3] == b"TSC"
    for _ in range(300):
        bad = damaged(data, rng)
        if bad == data:
            continue
        with pytest.raises(ValueError, match="Malformed tessarin data|format version|tessarin header|holds a"):
            restore(bad)
    # The same damage inside a whole pickle: refused when the pickle reaches the data (the
    # opcodes around it are pickle's own; damage there may make pickle build another object).
    whole = pickle.dumps(value)
    at = whole.index(data)
    for _ in range(300):
        bad = whole[:at] + damaged(data, rng)[:len(data)] + whole[at + len(data):]
        if bad == whole:
            continue
        # A length changed by the damage breaks pickle's own framing first.
        with pytest.raises((ValueError, pickle.UnpicklingError, EOFError)):
            pickle.loads(bad)


def test_damage_message_names_the_checksum():
    restore, (data,) = VALUES["noncommutative real relaxation"].__reduce__()
    bad = bytearray(data)
    bad[len(bad) // 2] ^= 0x01
    with pytest.raises(ValueError, match="its checksum does not match its contents"):
        restore(bytes(bad))


@pytest.mark.parametrize("name", ["noncommutative complex polynomial", "commutative real relaxation",
                                  "noncommutative real moment matrix", "greedy strategy"])
def test_data_without_checksum_still_loads(name):
    # The format before checksums: 'TSR', the same header and payload, no checksum.
    value = VALUES[name]
    restore, (data,) = value.__reduce__()
    unchecked = b"TSR" + data[3:-8]
    assert view(restore(unchecked)) == view(value)
