import os
from typing import Any, Dict, Iterable, Iterator, List, Literal, Optional, Sequence, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str
ENGINE_KEYS: Tuple[str, ...]
DEFAULTS: Dict[str, Any]

class Record:
    def __getattr__(self, name: str) -> Any: ...
    def keys(self) -> List[str]: ...
    def to_dict(self, precision: Optional[int] = None) -> Dict[str, Any]: ...

class G4Motif(Record):
    start: int
    end: int
    matched_sequence: str
    g_run_lengths: List[int]
    loop_lengths: List[int]
    quartet_count: int
    tier: str
    topology: str
    topology_confidence: str

class SuboptimalFold(Record):
    structure: str
    dg_kcal_mol: float
    delta_from_mfe_kcal_mol: float

class SuboptimalSearch(Record):
    method: str
    max_delta_kcal_mol: float
    requested_limit: int
    exhaustive: bool
    total_in_band: int

class FoldResult(Record):
    sequence: str
    dot_bracket: str
    dg_kcal_mol: float
    engine_name: str
    backend: str
    model_version: str
    has_gquad: bool
    gquad_cation_dg_kcal_mol: float
    pseudoknots: bool
    g4_motifs: Tuple[G4Motif, ...]
    suboptimal_folds: Tuple[SuboptimalFold, ...]
    suboptimal_search: Optional[SuboptimalSearch]
    bpp: Optional[Dict[str, Any]]
    notes: str
    temp_c: float
    na_m: float
    mg_m: float
    k_m: float
    ca_m: float

Pair = Sequence[int]

def fold(
    seq: str,
    engine: Optional[str] = None,
    temp: Optional[float] = None,
    na: Optional[float] = None,
    mg: Optional[float] = None,
    k: Optional[float] = None,
    ca: Optional[float] = None,
    type: Optional[Literal["dna", "rna"]] = None,
    subopt: Optional[float] = None,
    limit: Optional[int] = None,
    forced_pairs: Iterable[Pair] = (),
    fast: bool = False,
    gquad: bool = True,
    strict_scaffold: bool = False,
) -> FoldResult: ...
@overload
def fold_many(
    sequences: Iterable[Union[str, Dict[str, Any]]],
    jobs: int = 1,
    engine: Optional[str] = None,
    temp: Optional[float] = None,
    na: Optional[float] = None,
    mg: Optional[float] = None,
    k: Optional[float] = None,
    ca: Optional[float] = None,
    type: Optional[Literal["dna", "rna"]] = None,
    subopt: Optional[float] = None,
    limit: Optional[int] = None,
    forced_pairs: Iterable[Pair] = (),
    fast: bool = False,
    gquad: bool = True,
    strict_scaffold: bool = False,
    return_exceptions: Literal[False] = False,
) -> Iterator[FoldResult]: ...
@overload
def fold_many(
    sequences: Iterable[Union[str, Dict[str, Any]]],
    jobs: int = 1,
    engine: Optional[str] = None,
    temp: Optional[float] = None,
    na: Optional[float] = None,
    mg: Optional[float] = None,
    k: Optional[float] = None,
    ca: Optional[float] = None,
    type: Optional[Literal["dna", "rna"]] = None,
    subopt: Optional[float] = None,
    limit: Optional[int] = None,
    forced_pairs: Iterable[Pair] = (),
    fast: bool = False,
    gquad: bool = True,
    strict_scaffold: bool = False,
    *,
    return_exceptions: Literal[True],
) -> Iterator[Union[FoldResult, Exception]]: ...
@overload
def bpp(
    seq: str,
    engine: str = "viennarna",
    temp: Optional[float] = None,
    na: Optional[float] = None,
    mg: Optional[float] = None,
    k: Optional[float] = None,
    ca: Optional[float] = None,
    type: Optional[Literal["dna", "rna"]] = None,
    details: Literal[False] = False,
) -> npt.NDArray[np.float64]: ...
@overload
def bpp(
    seq: str,
    engine: str = "viennarna",
    temp: Optional[float] = None,
    na: Optional[float] = None,
    mg: Optional[float] = None,
    k: Optional[float] = None,
    ca: Optional[float] = None,
    type: Optional[Literal["dna", "rna"]] = None,
    *,
    details: Literal[True],
) -> Tuple[npt.NDArray[np.float64], Dict[str, Any]]: ...
def g4_regions(
    seq: str,
    structure: str,
    cation: Optional[Literal["K", "Na", "Mg", "Ca"]] = None,
    temp: Optional[float] = None,
    na: Optional[float] = None,
    mg: Optional[float] = None,
    k: Optional[float] = None,
    ca: Optional[float] = None,
) -> Dict[str, Any]: ...
def read_records(path: Union[str, "os.PathLike[str]"]) -> List[Dict[str, Any]]: ...
