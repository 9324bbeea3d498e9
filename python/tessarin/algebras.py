"""Operator algebras of quantum problems, each with the rules that define it.

Every constructor returns an object holding its operators (``variables``) and the rewriting rules
of its algebra (``rules``, a dict {pattern: replacement} for ``tessarin.relaxations.relax``), so a
problem is written as it is printed in papers and relaxed in one call::

    from tessarin.algebras import BellScenario
    from tessarin.relaxations import relax

    chsh = BellScenario([[2, 2], [2, 2]])
    E = chsh.correlator
    expression = E(0, 0) + E(0, 1) + E(1, 0) - E(1, 1)
    relaxation = relax(chsh.variables, "1 + AB", expression, rules=chsh.rules, parties=chsh.parties)

- ``BellScenario``: projective measurements of any number of parties, settings and outcomes
  (orthogonal projectors, the last outcome of each measurement eliminated as in the Collins-Gisin
  form, parties commuting), with probabilities p(ab|xy) and correlators as polynomials.
- ``DichotomicScenario``: +-1 observables (A^2 = 1) of commuting parties.
- ``unitaries``: unitary operators (U U^† = U^† U = 1).
- ``PauliAlgebra``: Pauli operators on n qubits (X Y = i Z, ..., different qubits commuting).
- ``FermionicModes``: canonical anticommutation relations, normal ordered (creators first).
- ``BosonicModes``: canonical commutation relations, normal ordered (creators first).

All operators here are non-commutative operators of moment matrix 0 (or the one given).
"""

from tessarin import _display
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables as _generate

__all__ = ["BellScenario", "BosonicModes", "DichotomicScenario", "FermionicModes", "PauliAlgebra", "unitaries"]

_PARTY_NAMES = "ABCDEFGHJKLMNOPQRSTUVW"


def _check_count(value, name, minimum=1):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if value < minimum:
        raise ValueError(f"{name} must be at least {minimum}, not {value}.")
    return value


def _mode_index(k, modes, kind):
    """k as a mode index of ``modes`` modes: an int from 0 to modes - 1 (no negative indexing)."""
    if isinstance(k, bool) or not hasattr(type(k), "__index__"):
        raise TypeError(f"The mode index must be an int, not {type(k).__name__}.")
    index = k.__index__()
    if not 0 <= index < modes:
        raise ValueError(f"The {kind} modes are numbered 0 to {modes - 1}, not {index}.")
    return index


def _commuting_parties(groups):
    """Rules y * x -> x * y for x in an earlier group and y in a later one."""
    rules = {}
    for first, group in enumerate(groups):
        for later in groups[first + 1:]:
            for x in group:
                for y in later:
                    rules[y * x] = x * y
    return rules


# The keyword arguments of the constructors at their defaults, left out of the reprs.
_DEFAULTS = {"names": None, "moment_matrix_id": 0}


def _keywords(algebra, label_of=None):
    """The keyword arguments that rebuild an algebra: its party names (when not the default ones),
    the label of its modes, its moment matrix."""
    keywords = {}
    names = getattr(algebra, "names", None)
    if names is not None:
        keywords["names"] = None if names == list(_PARTY_NAMES[:len(names)]) else names
    if label_of is not None:
        modes = getattr(algebra, label_of)
        keywords["label"] = str(modes[0]).split("(")[0] if modes else label_of
    keywords["moment_matrix_id"] = _display.moment_matrix_of(algebra.variables)
    return keywords


def _party_names(count, names):
    if names is None:
        if count > len(_PARTY_NAMES):
            raise ValueError(f"Give names for the {count} parties.")
        return list(_PARTY_NAMES[:count])
    names = list(names)
    if len(names) != count or len(set(names)) != count or not all(isinstance(n, str) and n for n in names):
        raise ValueError(f"names must be {count} distinct non-empty strings, one per party.")
    return names


class BellScenario:
    """Projective measurements of a Bell scenario in the Collins-Gisin form.

    ``outcomes[p][x]`` is the number of outcomes of setting x of party p: ``[[2, 2], [2, 2]]`` is
    CHSH's scenario, ``[[3, 3], [3, 3]]`` CGLMP's for three outcomes. Each measurement has one
    projector per outcome except the last (its projector is 1 minus the others). Rules: projectors
    of one measurement are orthogonal (P_a P_b = 0 for a != b; P_a P_a = P_a holds for every
    projector), and the operators of different parties commute (written party by party).

    Attributes:
        variables: every projector, party by party, setting by setting.
        parties: {name: that party's projectors}, for named levels such as ``"1 + AB"``.
        measurements: ``measurements[p][x][a]``, the projector of outcome a (not the last) of
            setting x of party p.
        rules: the rules of the scenario.
    """

    def __init__(self, outcomes, *, names=None, moment_matrix_id=0):
        if not isinstance(outcomes, (list, tuple)) or not outcomes:
            raise TypeError("outcomes must be a non-empty list, one list of outcome counts per party")
        self.names = _party_names(len(outcomes), names)
        self.outcomes = []
        self.measurements = []
        self.parties = {}
        self.variables = []
        self.rules = {}
        start = 0
        for name, counts in zip(self.names, outcomes):
            if not isinstance(counts, (list, tuple)) or not counts:
                raise TypeError("each party needs a non-empty list of outcome counts, one per setting")
            counts = [_check_count(c, "an outcome count", 2) for c in counts]
            size = sum(c - 1 for c in counts)
            operators, identity = _generate(name, size, projector=True, starting_index=start,
                                            moment_matrix_id=moment_matrix_id, return_identity=True)
            # The constant 1 of the scenario's moment matrix: products start from it, so that a
            # probability or correlator is a polynomial even when every party is left out.
            self._one = 1.0 * identity
            start += size
            settings, at = [], 0
            for count in counts:
                measurement = operators[at:at + count - 1]
                at += count - 1
                settings.append(measurement)
                for a, p in enumerate(measurement):
                    for b, q in enumerate(measurement):
                        if a != b:
                            self.rules[p * q] = 0
            self.outcomes.append(counts)
            self.measurements.append(settings)
            self.parties[name] = operators
            self.variables.extend(operators)
        self.rules.update(_commuting_parties(list(self.parties.values())))

    def _projector(self, party, setting, outcome):
        counts = self.outcomes[party]
        if isinstance(setting, bool) or not isinstance(setting, int) or not 0 <= setting < len(counts):
            raise ValueError(f"Party {self.names[party]} has settings 0 to {len(counts) - 1}, not {setting!r}.")
        if isinstance(outcome, bool) or not isinstance(outcome, int) or not 0 <= outcome < counts[setting]:
            raise ValueError(f"Setting {setting} of party {self.names[party]} has outcomes 0 to "
                             f"{counts[setting] - 1}, not {outcome!r}.")
        measurement = self.measurements[party][setting]
        if outcome < len(measurement):
            return 1.0 * measurement[outcome]
        total = 1.0
        for p in measurement:
            total = total - p
        return total

    def _parties_of(self, values, what):
        values = list(values)
        if len(values) != len(self.names):
            raise ValueError(f"Give one {what} per party ({len(self.names)}); None leaves a party out.")
        return values

    def probability(self, outcomes, settings):
        """p(a b ... | x y ...) as a polynomial of the projectors: the product over the parties of
        the projector of outcome a of setting x (1 minus the others for the last outcome). A party
        whose setting is None is left out (a marginal)."""
        outcomes = self._parties_of(outcomes, "outcome")
        settings = self._parties_of(settings, "setting")
        result = self._one
        for party, (a, x) in enumerate(zip(outcomes, settings)):
            if x is None:
                continue
            result = result * self._projector(party, x, a)
        return result

    def correlator(self, *settings):
        """The correlator <A_x B_y ...> of two-outcome measurements: the product over the parties
        of (2 P_0 - 1) for their setting; None leaves a party out."""
        settings = self._parties_of(settings, "setting")
        result = self._one
        for party, x in enumerate(settings):
            if x is None:
                continue
            if self.outcomes[party][x] != 2:
                raise ValueError(f"Setting {x} of party {self.names[party]} has {self.outcomes[party][x]} "
                                 f"outcomes: correlators need two.")
            result = result * (2.0 * self._projector(party, x, 0) - 1.0)
        return result

    def __repr__(self):
        return _display.scenario_repr(self, [repr(self.outcomes)], _keywords(self), _DEFAULTS)

    def _repr_html_(self):
        parties = "<br>".join(f"{_display.html.escape(name)}: {len(counts)} settings, outcomes "
                              f"{', '.join(map(str, counts))}" for name, counts in zip(self.names, self.outcomes))
        return _display.scenario_html(self, [("parties", parties)])


class DichotomicScenario:
    """+-1 observables of commuting parties: ``settings[p]`` observables for party p, hermitian,
    with A^2 = 1.

    Attributes: ``variables``, ``parties`` ({name: observables}), ``observables`` (per party),
    ``rules``.
    """

    def __init__(self, settings, *, names=None, moment_matrix_id=0):
        if not isinstance(settings, (list, tuple)) or not settings:
            raise TypeError("settings must be a non-empty list of setting counts, one per party")
        self.names = _party_names(len(settings), names)
        self.observables, self.parties, self.variables, self.rules = [], {}, [], {}
        start = 0
        for name, count in zip(self.names, settings):
            count = _check_count(count, "a setting count")
            operators = _generate(name, count, hermitian=True, starting_index=start,
                                  moment_matrix_id=moment_matrix_id)
            start += count
            for a in operators:
                self.rules[a * a] = 1
            self.observables.append(operators)
            self.parties[name] = operators
            self.variables.extend(operators)
        self.rules.update(_commuting_parties(self.observables))

    def __repr__(self):
        settings = [len(observables) for observables in self.observables]
        return _display.scenario_repr(self, [repr(settings)], _keywords(self), _DEFAULTS)

    def _repr_html_(self):
        parties = "<br>".join(f"{_display.html.escape(name)}: {len(observables)} observables"
                              for name, observables in zip(self.names, self.observables))
        return _display.scenario_html(self, [("parties", parties)])


def unitaries(label, number, *, moment_matrix_id=0, starting_index=0):
    """``number`` unitary operators and their rules U U^† = U^† U = 1: returns (operators, rules).
    The adjoints are ``U.adjoint()``; give both to ``relax`` as variables only if you want them
    listed, the relaxation adds every adjoint itself."""
    _check_count(number, "number")
    operators = _generate(label, number, moment_matrix_id=moment_matrix_id, starting_index=starting_index)
    rules = {}
    for u in operators:
        rules[u * u.adjoint()] = 1
        rules[u.adjoint() * u] = 1
    return operators, rules


class PauliAlgebra:
    """Pauli operators X_k, Y_k, Z_k on ``qubits`` qubits: hermitian, squaring to 1, with
    X Y = i Z, Y Z = i X, Z X = i Y (and their reverses with -i) on one qubit, and operators of
    different qubits commuting (written qubit by qubit).

    Attributes: ``X``, ``Y``, ``Z`` (lists by qubit), ``variables``, ``rules``. The relaxations of
    Pauli problems are complex-valued (the rules have imaginary coefficients).
    """

    def __init__(self, qubits, *, moment_matrix_id=0):
        _check_count(qubits, "qubits")
        self.X = _generate("X", qubits, hermitian=True, moment_matrix_id=moment_matrix_id)
        self.Y = _generate("Y", qubits, hermitian=True, moment_matrix_id=moment_matrix_id)
        self.Z = _generate("Z", qubits, hermitian=True, moment_matrix_id=moment_matrix_id)
        self.variables = [op for k in range(qubits) for op in (self.X[k], self.Y[k], self.Z[k])]
        self.rules = {}
        for k in range(qubits):
            x, y, z = self.X[k], self.Y[k], self.Z[k]
            for a in (x, y, z):
                self.rules[a * a] = 1
            for a, b, c in ((x, y, z), (y, z, x), (z, x, y)):
                self.rules[a * b] = 1j * c
                self.rules[b * a] = -1j * c
        sites = [[self.X[k], self.Y[k], self.Z[k]] for k in range(qubits)]
        self.rules.update(_commuting_parties(sites))

    def __repr__(self):
        return _display.scenario_repr(self, [str(len(self.X))], _keywords(self), _DEFAULTS)

    def _repr_html_(self):
        return _display.scenario_html(self, [("qubits", str(len(self.X)))])


class FermionicModes:
    """``modes`` fermionic modes: annihilation operators ``c[k]`` and creation operators
    ``cd[k] = c[k].adjoint()`` with the canonical anticommutation relations
    {c_j, c_k} = 0, {c_j, c_k^†} = delta_jk, as normal-ordering rules (creators left of
    annihilators, each kind by ascending mode): c_k c_k^† -> 1 - c_k^† c_k, c_j c_k^† -> -c_k^† c_j,
    c_k c_j -> -c_j c_k and c_k^† c_j^† -> -c_j^† c_k^† for j < k, c_k c_k -> 0, c_k^† c_k^† -> 0.

    Attributes: ``c``, ``cd``, ``variables`` (the annihilation operators), ``rules``.
    """

    def __init__(self, modes, *, label="c", moment_matrix_id=0):
        _check_count(modes, "modes")
        self.c = _generate(label, modes, moment_matrix_id=moment_matrix_id)
        self.cd = [c.adjoint() for c in self.c]
        self.variables = list(self.c)
        self.rules = {}
        for k in range(modes):
            self.rules[self.c[k] * self.c[k]] = 0
            self.rules[self.cd[k] * self.cd[k]] = 0
            self.rules[self.c[k] * self.cd[k]] = 1 - self.cd[k] * self.c[k]
            for j in range(modes):
                if j != k:
                    self.rules[self.c[j] * self.cd[k]] = -(self.cd[k] * self.c[j])
                if j < k:
                    self.rules[self.c[k] * self.c[j]] = -(self.c[j] * self.c[k])
                    self.rules[self.cd[k] * self.cd[j]] = -(self.cd[j] * self.cd[k])

    def number(self, k):
        """The number operator c_k^† c_k, for a mode k from 0 to modes - 1."""
        k = _mode_index(k, len(self.c), "fermionic")
        return self.cd[k] * self.c[k]

    def __repr__(self):
        return _display.scenario_repr(self, [str(len(self.c))], _keywords(self, "c"), _DEFAULTS | {"label": "c"})

    def _repr_html_(self):
        return _display.scenario_html(self, [("modes", str(len(self.c)))])


class BosonicModes:
    """``modes`` bosonic modes: annihilation operators ``a[k]`` and creation operators
    ``ad[k] = a[k].adjoint()`` with the canonical commutation relations [a_j, a_k^†] = delta_jk,
    [a_j, a_k] = 0, as normal-ordering rules (creators left): a_k a_k^† -> 1 + a_k^† a_k,
    a_j a_k^† -> a_k^† a_j, a_k a_j -> a_j a_k and a_k^† a_j^† -> a_j^† a_k^† for j < k.

    Attributes: ``a``, ``ad``, ``variables`` (the annihilation operators), ``rules``.
    """

    def __init__(self, modes, *, label="a", moment_matrix_id=0):
        _check_count(modes, "modes")
        self.a = _generate(label, modes, moment_matrix_id=moment_matrix_id)
        self.ad = [a.adjoint() for a in self.a]
        self.variables = list(self.a)
        self.rules = {}
        for k in range(modes):
            self.rules[self.a[k] * self.ad[k]] = 1 + self.ad[k] * self.a[k]
            for j in range(modes):
                if j != k:
                    self.rules[self.a[j] * self.ad[k]] = self.ad[k] * self.a[j]
                if j < k:
                    self.rules[self.a[k] * self.a[j]] = self.a[j] * self.a[k]
                    self.rules[self.ad[k] * self.ad[j]] = self.ad[j] * self.ad[k]

    def number(self, k):
        """The number operator a_k^† a_k, for a mode k from 0 to modes - 1."""
        k = _mode_index(k, len(self.a), "bosonic")
        return self.ad[k] * self.a[k]

    def __repr__(self):
        return _display.scenario_repr(self, [str(len(self.a))], _keywords(self, "a"), _DEFAULTS | {"label": "a"})

    def _repr_html_(self):
        return _display.scenario_html(self, [("modes", str(len(self.a)))])
