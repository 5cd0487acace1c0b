"""Tessarin's folding core for Python: the same fold road, readers and checks as tessarin-cli.

    >>> import tessarin
    >>> r = tessarin.fold("GGTTGGTGTGGTTGG", k=0.1)
    >>> r.dot_bracket, r.dg_kcal_mol

Every function checks its arguments like the command line checks its options and raises
ValueError with the command line's message (keyword names stand for the option names).
Buffer defaults come from the C++ core (see ``DEFAULTS``), so the package, the window and the
command line share one definition.
"""
from __future__ import annotations

import collections
import concurrent.futures
import json
import os
from typing import Any, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple

from . import _core

__all__ = [
    "DEFAULTS", "ENGINE_KEYS", "FoldResult", "G4Motif", "SuboptimalFold", "SuboptimalSearch",
    "Record", "bpp", "fold", "fold_many", "g4_regions", "read_records", "__version__",
]

__version__: str = _core.VERSION
#: Engine keys the fold road knows, as ``--engine`` takes them.
ENGINE_KEYS: Tuple[str, ...] = tuple(_core.ENGINE_KEYS)
#: The core's defaults: buffer (temp °C, na/mg/k/ca mol/L), nucleic type, engine, band limit.
DEFAULTS: Dict[str, Any] = dict(_core.defaults())

# The legacy .xls reader runs as a process of its own; it ships inside the package.
_XLS_READER = os.path.join(os.path.dirname(__file__), "bin", "tessarin-xls-reader")
if os.access(_XLS_READER, os.X_OK):
    os.environ.setdefault("TESSARIN_XLS_READER", _XLS_READER)

# Fields the command line rounds at its --precision: energies, and probabilities (at least 8).
_ENERGY_FIELDS = frozenset({
    "dg_kcal_mol", "delta_from_mfe_kcal_mol", "gquad_cation_dg_kcal_mol", "ensemble_dg_kcal_mol",
    "max_delta_kcal_mol", "energy", "mfe_energy", "e"})
_PROBABILITY_FIELDS = frozenset({"probability", "frequency_of_mfe"})


def _rounded(value: Any, precision: int) -> Any:
    """The command line's rounding of a record's numbers at --precision, at any depth."""
    if isinstance(value, list):
        return [_rounded(v, precision) for v in value]
    if not isinstance(value, dict):
        return value
    out = {}
    for key, v in value.items():
        if isinstance(v, float) and (key in _ENERGY_FIELDS or key in _PROBABILITY_FIELDS):
            decimals = precision if key in _ENERGY_FIELDS else max(precision, 8)
            if precision < 17:
                v = float(f"{v:.{decimals}f}")
            v = v if v != 0.0 else 0.0  # never -0
        elif isinstance(v, (dict, list)):
            v = _rounded(v, precision)
        out[key] = v
    return out


class Record:
    """A read-only record: the command line's JSON object with its keys as attributes."""

    __slots__ = ("_data",)
    _nested: Dict[str, type] = {}

    def __init__(self, data: Dict[str, Any]):
        object.__setattr__(self, "_data", data)

    def __getattr__(self, name: str) -> Any:
        try:
            value = self._data[name]
        except KeyError:
            raise AttributeError(f"{type(self).__name__} has no field {name!r}") from None
        kind = self._nested.get(name)
        if kind is None or value is None:
            return value
        if isinstance(value, list):
            return tuple(kind(v) for v in value)
        return kind(value)

    def __setattr__(self, name: str, value: Any) -> None:
        raise AttributeError(f"{type(self).__name__} is read-only")

    def __dir__(self) -> List[str]:
        return sorted(set(super().__dir__()) | set(self._data))

    def __eq__(self, other: object) -> bool:
        return type(other) is type(self) and other._data == self._data  # type: ignore[attr-defined]

    def __hash__(self) -> int:
        return hash(json.dumps(self._data, sort_keys=True))

    def __repr__(self) -> str:
        shown = ", ".join(f"{k}={v!r}" for k, v in self._data.items() if not isinstance(v, (list, dict)))
        return f"{type(self).__name__}({shown})"

    def keys(self) -> List[str]:
        """The field names, as in the command line's JSON."""
        return list(self._data)

    def to_dict(self, precision: Optional[int] = None) -> Dict[str, Any]:
        """The record as the command line prints it (a fresh copy). Numbers are as computed
        (``--precision 17``); with ``precision`` they are rounded as ``--precision N`` rounds
        them (energies to N decimals, probabilities to at least 8)."""
        data = json.loads(json.dumps(self._data))
        return data if precision is None else _rounded(data, int(precision))


class G4Motif(Record):
    """A sequence-level G-quadruplex motif (0-based, half-open ``start``/``end``)."""


class SuboptimalFold(Record):
    """One structure of a suboptimal band: ``structure``, ``dg_kcal_mol``,
    ``delta_from_mfe_kcal_mol``."""


class SuboptimalSearch(Record):
    """How a suboptimal band was searched: ``method``, ``max_delta_kcal_mol``,
    ``requested_limit``, ``exhaustive``, ``total_in_band``."""


class FoldResult(Record):
    """The FoldResult of ``tessarin-cli fold``: ``sequence``, ``dot_bracket``, ``dg_kcal_mol``,
    ``engine_name``, ``backend``, ``model_version``, ``has_gquad``,
    ``gquad_cation_dg_kcal_mol``, ``g4_motifs``, ``suboptimal_folds``, ``suboptimal_search``,
    ``bpp``, ``notes``, ``pseudoknots`` and the buffer (``temp_c``, ``na_m``, ``mg_m``, ``k_m``,
    ``ca_m``)."""

    _nested = {"g4_motifs": G4Motif, "suboptimal_folds": SuboptimalFold,
               "suboptimal_search": SuboptimalSearch}


def _buffer(temp, na, mg, k, ca, type) -> Tuple["_core.Buffer", set]:
    given = set()
    b = _core.Buffer()
    for name, value in (("temp", temp), ("na", na), ("mg", mg), ("k", k), ("ca", ca), ("type", type)):
        if value is None:
            value = DEFAULTS[name]
        else:
            given.add(name)
        if name != "type":
            try:
                value = float(value)
            except (TypeError, ValueError):
                raise ValueError(f"{name}: must be a number; got {value!r}") from None
        setattr(b, name, value)
    return b, given


def _pairs(forced_pairs: Iterable[Sequence[int]]) -> List[Tuple[int, int]]:
    out = []
    for pair in forced_pairs or ():
        try:
            i, j = pair
            out.append((int(i), int(j)))
        except (TypeError, ValueError):
            raise ValueError(f"forced_pairs: each pair is (I, J), 1-based; got {pair!r}") from None
    return out


def _settings(engine, temp, na, mg, k, ca, type, subopt, limit, forced_pairs, fast, gquad,
              strict_scaffold) -> "_core.FoldSettings":
    buffer, given = _buffer(temp, na, mg, k, ca, type)
    if engine is None:
        engine = DEFAULTS["engine"]
    if subopt is not None:
        given.add("subopt")
        subopt = float(subopt)
    if limit is not None:
        given.add("limit")
    else:
        limit = DEFAULTS["limit"]
    if fast:
        given.add("fast")
    if not gquad:
        given.add("gquad")
    if strict_scaffold:
        given.add("strict_scaffold")
    return _core.FoldSettings(buffer, str(engine), subopt, int(limit), _pairs(forced_pairs),
                              bool(fast), bool(gquad), bool(strict_scaffold), given)


def _fold_with(settings: "_core.FoldSettings", sequence: Any, forced: bool) -> FoldResult:
    if isinstance(sequence, dict):
        sequence = sequence.get("sequence")
    if not isinstance(sequence, str):
        raise ValueError(f"a sequence is text; got {sequence!r}")
    try:
        return FoldResult(json.loads(settings.fold(sequence)))
    except RuntimeError as e:
        # Forced pairs that cannot be folded are the caller's input to fix.
        if forced:
            raise ValueError(str(e)) from None
        raise


def fold(seq: str, engine: Optional[str] = None, temp: Optional[float] = None,
         na: Optional[float] = None, mg: Optional[float] = None, k: Optional[float] = None,
         ca: Optional[float] = None, type: Optional[str] = None, subopt: Optional[float] = None,
         limit: Optional[int] = None, forced_pairs: Iterable[Sequence[int]] = (),
         fast: bool = False, gquad: bool = True, strict_scaffold: bool = False) -> FoldResult:
    """Folds one sequence on the fold road, as ``tessarin-cli fold`` does.

    Arguments left out (None) take the core's defaults: engine ``{engine}``, temp {temp} °C,
    na {na} M, mg {mg} M, k {k} M, ca {ca} M, type ``{type}``; ``limit`` {limit}.

    - ``engine``: one of ``ENGINE_KEYS``.
    - ``temp`` (°C), ``na``, ``mg``, ``k``, ``ca`` (mol/L), ``type`` ("dna" or "rna"): the
      buffer. Salts an engine does not use are refused when given (seqfold: na, mg, k; every
      engine but quadsalt: ca), as on the command line.
    - ``subopt``: also list the suboptimal band this wide (kcal/mol) in ``suboptimal_folds``,
      at most ``limit`` structures (quadsalt and seqfold).
    - ``forced_pairs``: pairs (I, J), 1-based with I < J, forced into the fold (ViennaRNA's
      hard constraints, whatever the engine; ``engine_name`` gets "+hc").
    - ``fast``: quadsalt's fast dynamic program; ``gquad=False``: viennarna engines without
      G-quadruplexes; ``strict_scaffold``: quadsalt with the loose-scaffold option off.

    Returns a ``FoldResult`` with the command line's fields as attributes and ``to_dict()``;
    the numbers are the command line's with ``--precision 17``.
    Raises ValueError with the command line's message for bad input.
    """
    settings = _settings(engine, temp, na, mg, k, ca, type, subopt, limit, forced_pairs, fast,
                         gquad, strict_scaffold)
    return _fold_with(settings, seq, bool(forced_pairs))


def fold_many(sequences: Iterable[Any], jobs: int = 1, engine: Optional[str] = None,
              temp: Optional[float] = None, na: Optional[float] = None,
              mg: Optional[float] = None, k: Optional[float] = None, ca: Optional[float] = None,
              type: Optional[str] = None, subopt: Optional[float] = None,
              limit: Optional[int] = None, forced_pairs: Iterable[Sequence[int]] = (),
              fast: bool = False, gquad: bool = True, strict_scaffold: bool = False,
              return_exceptions: bool = False) -> Iterator[FoldResult]:
    """Folds many sequences with the same settings as ``fold`` and yields the results in input
    order. ``jobs`` threads fold at once (the folds run without the GIL); the input is read
    lazily, a few items ahead of the results. Items are sequences, or records from
    ``read_records`` (their "sequence" is folded).

    The settings are checked once, before anything is folded. A sequence that fails raises its
    ValueError when its turn comes; with ``return_exceptions=True`` the exception is yielded
    in its place and the run goes on.
    """
    if isinstance(jobs, bool) or not isinstance(jobs, int) or not 1 <= jobs <= 256:
        raise ValueError(f"jobs: must be a whole number from 1 to 256; got {jobs!r}")
    settings = _settings(engine, temp, na, mg, k, ca, type, subopt, limit, forced_pairs, fast,
                         gquad, strict_scaffold)
    forced = bool(forced_pairs)

    def one(item):
        try:
            return _fold_with(settings, item, forced)
        except Exception as e:  # handed over in order below
            if not return_exceptions:
                raise
            return e

    if jobs == 1:
        for item in sequences:
            yield one(item)
        return
    pending: "collections.deque[concurrent.futures.Future]" = collections.deque()
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        try:
            for item in sequences:
                pending.append(pool.submit(one, item))
                if len(pending) >= 2 * jobs:
                    yield pending.popleft().result()
            while pending:
                yield pending.popleft().result()
        finally:
            for f in pending:
                f.cancel()


def bpp(seq: str, engine: str = "viennarna", temp: Optional[float] = None,
        na: Optional[float] = None, mg: Optional[float] = None, k: Optional[float] = None,
        ca: Optional[float] = None, type: Optional[str] = None, details: bool = False):
    """The base-pair probability matrix of a viennarna engine's ensemble, as a symmetric
    n×n NumPy array (0-based: ``P[i, j]`` is the probability that bases i+1 and j+1 pair), as
    ``tessarin-cli bpp --threshold 0`` lists it. Buffer defaults as for ``fold``.

    With ``details=True``: ``(matrix, summary)``, the summary holding the command line's
    ``ensemble_dg_kcal_mol``, ``frequency_of_mfe``, ``centroid_dot_bracket`` and ``threshold``.
    Raises ValueError for bad input and for engines without pair probabilities.
    """
    buffer, given = _buffer(temp, na, mg, k, ca, type)
    matrix, summary, _ = _core.bpp(seq, str(engine), buffer, given)
    return (matrix, json.loads(summary)) if details else matrix


def g4_regions(seq: str, structure: str, cation: Optional[str] = None,
               temp: Optional[float] = None, na: Optional[float] = None,
               mg: Optional[float] = None, k: Optional[float] = None,
               ca: Optional[float] = None) -> Dict[str, Any]:
    """The G-quadruplex regions of a dot-bracket ("+"/"~" marks) and their text report, as
    ``tessarin-cli regions STRUCTURE --sequence SEQ`` gives them: ``{"regions": [...],
    "report": str}`` (positions 1-based inclusive). Given a buffer keyword (the others take
    the defaults), the buffer calls each region's topology and credits its cation ("cation" in
    each region) as the energy model and the window's titles do; given ``cation`` ("K", "Na",
    "Mg", "Ca"), the topology is called in that cation's context; with neither, by the loops
    alone. ``cation`` and the buffer keywords exclude each other.
    """
    buffer, given = _buffer(temp, na, mg, k, ca, None)
    return json.loads(_core.g4_regions(seq, structure, cation, buffer if given else None))


def read_records(path: "os.PathLike[str] | str") -> List[Dict[str, Any]]:
    """The records a lab file or sequence file holds, as ``tessarin-cli records FILE`` prints
    them: ``sequence``, ``count``, ``family``, ``file_label``, ``conserved_positions``,
    ``source_format``, ``name``, ``nucleic_type``. A record of a FASTA or sequence file that
    could not be read whole is ``{"index", "error"[, "name"]}`` in its place. A bad file raises
    ValueError naming it.
    """
    return json.loads(_core.read_records(os.fspath(path)))


fold.__doc__ = fold.__doc__.format(**DEFAULTS)
