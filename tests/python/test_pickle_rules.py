"""Pickles of relaxations built by relax keep their polynomial rules: the loaded relaxation
rewrites and reads moments as the original does, and a damaged rule section is refused."""

import math
import pickle

import pytest

cvxpy = pytest.importorskip("cvxpy", reason="the solve extra is not installed (pip install tessarin[solve])")

from tessarin.algebras import BosonicModes, PauliAlgebra  # noqa: E402
from tessarin.relaxations import relax  # noqa: E402
from tessarin.solve import solve  # noqa: E402

pytestmark = pytest.mark.filterwarnings("ignore:Solution may be inaccurate")


def pauli_case():
    # min <X + Y + Z> on one qubit: -sqrt(3), at <X> = <Y> = <Z> = -1/sqrt(3), so <XY> = i<Z> = -i/sqrt(3).
    p = PauliAlgebra(2)
    x, y, z = p.X[0], p.Y[0], p.Z[0]
    relaxation = relax(p.variables, 1, x + y + z, rules=p.rules)
    words = [x * y, y * x, x * x, z * y * x, x * p.Y[1] * y]
    return relaxation, words, x * y, -1j / math.sqrt(3)


def boson_case():
    # min <a^+ a - a - a^+> = -1 at the coherent state of amplitude 1: <a a^+> = 1 + <a^+ a> = 2.
    modes = BosonicModes(1)
    a, ad = modes.a[0], modes.ad[0]
    relaxation = relax(modes.variables, 1, ad * a - a - ad, rules=modes.rules)
    words = [a * ad, ad * a, a * a * ad, a * ad * a * ad]
    return relaxation, words, a * ad, 2.0


@pytest.mark.parametrize("case", [pauli_case, boson_case], ids=["pauli", "boson"])
def test_pickled_relaxation_keeps_its_rules(case):
    relaxation, words, moment, expected = case()
    loaded = pickle.loads(pickle.dumps(relaxation))
    for word in words:
        assert str(loaded.rewrite(word)) == str(relaxation.rewrite(word))
    # The rules do act: the first word is not its own normal form.
    assert str(loaded.rewrite(words[0])) != str(words[0])
    original, again = solve(relaxation, "minimize"), solve(loaded, "minimize")
    assert again[moment] == pytest.approx(original[moment], abs=1e-9)
    assert again[moment] == pytest.approx(expected, abs=1e-5)


def test_pauli_product_rewrites_after_loading():
    relaxation, _, xy, _ = pauli_case()
    p = PauliAlgebra(2)
    loaded = pickle.loads(pickle.dumps(relaxation))
    assert str(loaded.rewrite(xy)) == str(relaxation.rewrite(xy)) == str(1j * p.Z[0])


def test_damaged_rule_section_is_refused():
    relaxation, _, xy, _ = pauli_case()
    restore, (data,) = relaxation.__reduce__()
    # Checked data: any change to the rules breaks the checksum.
    changed = bytearray(data)
    changed[-9] ^= 0x01
    with pytest.raises(ValueError, match="checksum"):
        restore(bytes(changed))
    # Data without a checksum relies on the reader's checks: a rule section cut short, or one
    # with an unknown marker, is refused.
    unchecked = b"TSR" + data[3:-8]
    assert str(restore(unchecked).rewrite(xy)) == str(relaxation.rewrite(xy))
    with pytest.raises(ValueError, match="Malformed tessarin data"):
        restore(unchecked[:-1])
    with pytest.raises(ValueError, match="Malformed tessarin data"):
        restore(unchecked + b"\x00")
    # A relaxation without rules followed by an unknown section.
    plain = relax(PauliAlgebra(1).variables, 1, PauliAlgebra(1).X[0])
    plain_restore, (plain_data,) = plain.__reduce__()
    with pytest.raises(ValueError, match="Malformed tessarin data"):
        plain_restore(b"TSR" + plain_data[3:-8] + b"\x02")
