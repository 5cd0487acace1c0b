#include "cli_help.hpp"

#include <string>

#include <fmt/format.h>

#include "cli_common.hpp"
#include "coilwork/buffer.hpp"

namespace cli {

const char* const EXIT_CODES_HELP =
    "EXIT STATUS\n"
    "  0  success\n"
    "  2  invalid arguments or input: a value out of its range, an option the chosen engine\n"
    "     does not use, an unreadable sequence or file (the message on standard error names\n"
    "     it); for commands that read many sequences, also when any record failed (its line\n"
    "     carries the error, the others are printed as usual)\n"
    "  1  any other failure (a missing engine, an internal error)";

const char* const ENGINE_KEYS_HELP =
    "ENGINES (--engine)\n"
    "  quadsalt       ion-aware dynamic programming: nearest-neighbour DNA parameters with\n"
    "                 Na+, K+, Mg2+ and Ca2+ corrections, G-quadruplexes weighed against\n"
    "                 hairpins, aptamer-scaffold selection (default for fold and subopt)\n"
    "  seqfold        the reference nearest-neighbour folder (SantaLucia DNA or Turner RNA\n"
    "                 tables by the nucleic type); no salt or G-quadruplex model\n"
    "  viennarna      ViennaRNA-model fold with DNA parameters, Mg2+ folded into the\n"
    "                 monovalent ionic strength, G-quadruplexes\n"
    "  viennarna+mg2  viennarna plus an explicit Mg2+ bias term";

namespace {

const char* const SEQUENCE_INPUT_HELP =
    "INPUT\n"
    "  Sequences as arguments, or \"-\" to read standard input: one sequence per line, or\n"
    "  FASTA (\">name\" header lines; a sequence may span several lines). Input is read and\n"
    "  answered record by record, so a pipeline sees each line as soon as its record is\n"
    "  complete. Letters are A, C, G, T for DNA (U for RNA), any case; spaces are ignored.\n"
    "  A record longer than 10000 characters is reported as an error.\n";

const char* const ONE_SEQUENCE_INPUT_HELP =
    "INPUT\n"
    "  SEQ: one sequence as an argument (no standard input). Letters are A, C, G, T for DNA\n"
    "  (U for RNA), any case; spaces are ignored; at most 10000 letters.\n";

const char* const G4_STRUCTURE_INPUT_HELP =
    "INPUT\n"
    "  STRUCTURE: a dot-bracket as an argument: \"(\" \")\" pairs, \".\" unpaired, \"+\" or \"~\"\n"
    "  the guanines of G-quadruplexes (the two marks mean the same). --sequence has the\n"
    "  structure's length.\n";

const char* const RECORD_LINES_HELP =
    "  Every line also has:\n"
    "    index     1-based place of the record in the input (arguments first to last,\n"
    "              then each record of \"-\")\n"
    "    name      the FASTA header, when the record had one\n"
    "  A record that fails prints {\"index\", \"name\", \"error\"} instead, with the\n"
    "  message, and the run goes on; the exit status is then 2.\n";

// The buffer defaults as the library defines them, so this text cannot drift from them.
const std::string& buffer_defaults_text() {
  static const std::string text = fmt::format(
      "BUFFER DEFAULTS\n"
      "  --temp {:g} °C, --na {:g} M, --mg {:g} M, --k {:g} M, --ca {:g} M, --type dna:\n"
      "  the application's default buffer, the same in the window, the batch workspace\n"
      "  and every command with these options: a room-temperature selection (SELEX)\n"
      "  binding buffer for DNA aptamers (150 mM Na+, 2 mM Mg2+, 5 mM K+).\n"
      "  Ranges: --temp -20..120 °C, each salt 0..10 mol/L.\n",
      coilwork::DEFAULT_TEMP_C, coilwork::DEFAULT_NA_M, coilwork::DEFAULT_MG_M,
      coilwork::DEFAULT_K_M, coilwork::DEFAULT_CA_M);
  return text;
}
const char* const BUFFER_DEFAULTS_HELP = buffer_defaults_text().c_str();

const char* const NUMBERS_HELP =
    "NUMBERS\n"
    "  Energies and deltas are printed rounded to 2 decimals, probabilities to 8 (never\n"
    "  -0.00); --precision N prints N decimals instead (probabilities at least 8; 17\n"
    "  prints the values as computed). Rounding happens at printing only.\n";

std::string join(std::initializer_list<const char*> parts) {
  std::string out;
  for (const char* p : parts) {
    if (*p == '\0') continue;
    if (!out.empty() && out.back() != '\n') out += '\n';
    if (!out.empty()) out += '\n';
    out += p;
  }
  return out;
}

}  // namespace

std::string fold_help() {
  return join(
      {SEQUENCE_INPUT_HELP,
       "OUTPUT (one JSON object per line, a FoldResult)\n"
       "  sequence                  the sequence as folded (upper case, spaces removed)\n"
       "  dot_bracket               structure: \"(\" \")\" pairs, \".\" unpaired, \"+\" and \"~\"\n"
       "                            guanines of a G-quadruplex (the two marks mean the same)\n"
       "  dg_kcal_mol               free energy of the structure, kcal/mol\n"
       "  engine_name, backend      engine key and the folder that produced the fold\n"
       "  temp_c, na_m, mg_m, k_m, ca_m   the conditions used (°C, mol/L)\n"
       "  has_gquad                 whether the structure holds a G-quadruplex\n"
       "  gquad_cation_dg_kcal_mol  cation correction inside dg_kcal_mol, kcal/mol\n"
       "  g4_motifs                 sequence motifs: start, end (0-based, end exclusive),\n"
       "                            matched_sequence, g_run_lengths, loop_lengths,\n"
       "                            quartet_count, tier, topology, topology_confidence\n"
       "  suboptimal_folds          with --subopt: structure, dg_kcal_mol and\n"
       "                            delta_from_mfe_kcal_mol (kcal/mol above the minimum)\n"
       "  suboptimal_search         with --subopt: method, max_delta_kcal_mol,\n"
       "                            requested_limit, exhaustive, total_in_band; else null\n"
       "  bpp                       base-pair probabilities when the engine adds them, else null\n"
       "  model_version, pseudoknots, notes   model name, always false, engine remarks\n",
       RECORD_LINES_HELP,
       "OPTIONS BY ENGINE\n"
       "  --strict-scaffold, --fast and --ca concern the quadsalt engine only, --subopt and\n"
       "  --limit the quadsalt and seqfold engines (every engine with --force), --no-gquad the\n"
       "  viennarna engines: giving one to another engine is an error (exit 2) rather than\n"
       "  silently ignored. --limit takes effect with --subopt, and --mode, --bonus, --safety\n"
       "  with --prefer-unpaired.\n"
       "  --prefer-unpaired positions are 1-based and must lie within each sequence.\n",
       "FORCED PAIRS\n"
       "  --force I,J (repeatable, 1-based, I < J, within each sequence) folds with those pairs\n"
       "  held in every loop context. The viennarna engines fold them under their own model;\n"
       "  the others cannot force pairs, and the ViennaRNA-compatible library folds them (as the\n"
       "  force command does; notes say so). --subopt then lists the band of that fold, for\n"
       "  every engine: each structure holds every pair. That library takes the whole buffer\n"
       "  (--na, --mg, --k, --ca) whatever the engine. --strict-scaffold, --fast and\n"
       "  --prefer-unpaired do not apply.\n",
       ENGINE_KEYS_HELP, BUFFER_DEFAULTS_HELP, NUMBERS_HELP, EXIT_CODES_HELP});
}

std::string subopt_help() {
  return join(
      {SEQUENCE_INPUT_HELP,
       "OUTPUT (one JSON object per line)\n"
       "  sequence   the sequence as folded\n"
       "  folds      the band, lowest energy first, at most --limit: each with structure\n"
       "             (dot-bracket), dg_kcal_mol (kcal/mol) and delta_from_mfe_kcal_mol\n"
       "             (kcal/mol above the minimum free energy, at most --delta)\n"
       "  search     how the band was found: method, max_delta_kcal_mol (the --delta),\n"
       "             requested_limit, exhaustive (true when every structure of the band was\n"
       "             seen), total_in_band (structures in the band before the limit; -1 unknown)\n",
       RECORD_LINES_HELP,
       "  The viennarna+mg2 engine has no band when Mg2+ is present (exit 2; use --mg 0 or\n"
       "  --engine viennarna); --ca concerns the quadsalt engine only.\n"
       "  --limit defaults to 25; --delta has no default (0..100 kcal/mol).\n",
       ENGINE_KEYS_HELP, BUFFER_DEFAULTS_HELP, NUMBERS_HELP, EXIT_CODES_HELP});
}

std::string nn_help() {
  return join(
      {SEQUENCE_INPUT_HELP,
       "OUTPUT (one JSON object per line)\n"
       "  sequence      the sequence as folded (upper case)\n"
       "  dot_bracket   minimum free energy structure\n"
       "  dg_kcal_mol   its free energy, kcal/mol (0.0 for the open chain, when no structure\n"
       "                is possible)\n"
       "  backend_used  \"reference\", or the fast program's \"native\" (\"trivial\" below 5 nt)\n"
       "  nucleic_type  the parameter table the fold used: \"dna\" or \"rna\"\n"
       "  elements      with --elements: one per loop, i and j (0-based positions of the pair\n"
       "                that opens it), e (kcal/mol) and desc (e.g. \"STACK:GC/CG\")\n",
       RECORD_LINES_HELP,
       "DEFAULTS\n"
       "  --temp 37 °C (range -20..120): the temperature the nearest-neighbour tables are\n"
       "  measured at, so that results compare directly with other nearest-neighbour tools.\n"
       "  The reference folder is used unless --fast is given. Without --type the reference\n"
       "  folder picks the RNA table for sequences made only of A, C, G, U (so a DNA\n"
       "  sequence without T folds as RNA) and the DNA table otherwise; --type dna|rna\n"
       "  chooses the table and checks the letters. --fast has DNA parameters only and is\n"
       "  an approximation for speed, not the reference model: its folds and energies may\n"
       "  differ from the reference folder's.\n"
       "  --forbid I,J takes 1-based positions with I < J.\n",
       NUMBERS_HELP, EXIT_CODES_HELP});
}

std::string batch_help() {
  return join(
      {"INPUT\n"
       "  FILE is a lab export or sequence file, read by its extension: .csv, .tsv, .txt,\n"
       "  .json, .xlsx, .xlsm, .xls, .docx, .pdf, .fastq/.fq (also .gz), and FASTA: .fa,\n"
       "  .fasta, .fna, plain or gzip-compressed (names from the headers, sequences over\n"
       "  several lines). \"-\" reads standard input: FASTA or one sequence per line, plain\n"
       "  or gzip. Families are formed over the whole input before folding, so the input is\n"
       "  held in memory, within bounds: at most 256 MiB of FASTA text, 1,000,000 records\n"
       "  (distinct reads for FASTQ) and 1,000,000 letters per sequence; a larger input is\n"
       "  refused (exit 2) before any folding, naming the file: split it into several runs.\n",
       "OUTPUT\n"
       "  One JSON object per BatchItem in report order (family by family), or with\n"
       "  --format tsv a header row and one tab-separated row per item:\n"
       "    index          running number in report order, from 1\n"
       "    family         family number from the file (-1 ungrouped); family_label (tsv)\n"
       "    name, sequence, count (reads of the sequence), file_label, color (family colour)\n"
       "    nucleic_type   dna or rna, from the file or the letters\n"
       "    engine_used    engine key\n"
       "    conserved_positions  0-based positions of the family's conserved bases\n"
       "    structures     minimum first: dot_bracket, dg_kcal_mol (kcal/mol),\n"
       "                   delta_from_mfe_kcal_mol (kcal/mol above the minimum); tsv shows\n"
       "                   the first only, as dot_bracket and dg_kcal_mol\n"
       "    ok, error      whether the item folded; the reason when it did not\n"
       "  A summary line goes to standard error, with a progress bar when it is a terminal.\n"
       "  The exit status is 2 when any item failed (every item is still printed).\n"
       "  --shard K/N prints only the K-th of N contiguous slices of those lines (families,\n"
       "  colours and conserved positions still come from the whole input), so the outputs\n"
       "  of shards 1 to N, concatenated, are the whole run's; in tsv only shard 1 has the\n"
       "  header row.\n",
       "SELECTION ROUNDS\n"
       "  Several FILEs are the rounds of one selection, in order; with them, or with any of\n"
       "  --trim-5, --trim-3, --min-quality, --cluster, --top, --sort, identical reads are\n"
       "  counted per round (after the primers are cut off and, for FASTQ, reads below the\n"
       "  mean quality dropped). --cluster groups the sequences no file has placed into\n"
       "  families by edit distance (--max-distance, 7) to seeds taken in decreasing\n"
       "  abundance, at most --max-families (100); --top N folds each family's N most\n"
       "  abundant sequences. Abundance is the reads in the last round. Each item then also\n"
       "  carries rpm (reads per million in the last round), enrichment (last round over\n"
       "  first, one read added to both: absent with one round), rounds (file, count, rpm\n"
       "  per round) and family_reads (the whole family's count, rpm, enrichment and\n"
       "  sequences); count is the reads in the last round. tsv adds the columns rpm,\n"
       "  enrichment, family_rpm and family_enrichment. Per-round read figures go to\n"
       "  standard error.\n",
       "DEFAULTS\n"
       "  --engine quadsalt with its fast backend (as the batch workspace), --delta 4\n"
       "  kcal/mol and --limit 5 (a few alternatives per sequence), --kmer 5 and\n"
       "  --min-fraction 0.8 (a 5-mer present in 80% of a family counts as conserved),\n"
       "  --motif soft with --bonus 0.5 kcal/mol per conserved base left unpaired, --jobs 1.\n"
       "  --no-fast and --ca concern the quadsalt engine only, --bonus applies to --motif\n"
       "  soft only.\n",
       ENGINE_KEYS_HELP, BUFFER_DEFAULTS_HELP, NUMBERS_HELP, EXIT_CODES_HELP});
}

std::string records_help() {
  return join(
      {"INPUT\n"
       "  FILE as for batch (lab exports, sequence files, FASTA, or \"-\").\n",
       "OUTPUT (one JSON object per record, in file order)\n"
       "  sequence, count, family (-1 ungrouped), file_label, name, nucleic_type,\n"
       "  source_format, conserved_positions (0-based, null when the file marks none);\n"
       "  family_name when the file names the family in words (\"famA\"): such families\n"
       "  are numbered after the file's numbered ones, in natural order of their names.\n"
       "  FASTQ reads are collapsed into unique sequences named by their first read (the\n"
       "  \"@\" line up to the first blank).\n"
       "  A FASTA record that cannot be read whole (longer than 1,000,000 letters) prints\n"
       "  {index, name, error} in its place, and the exit status is then 2.\n",
       EXIT_CODES_HELP});
}

std::string hairpins_help() {
  return join(
      {ONE_SEQUENCE_INPUT_HELP,
       "OUTPUT (one JSON array, best first)\n"
       "  The quadsalt engine's hairpin-only band (no G-quadruplex), each fold with:\n"
       "    structure                 dot-bracket\n"
       "    dg_kcal_mol               free energy, kcal/mol\n"
       "    delta_from_mfe_kcal_mol   kcal/mol above the best hairpin fold (at most --delta)\n"
       "  Defaults --delta 5 kcal/mol, --limit 5 structures.\n",
       BUFFER_DEFAULTS_HELP, NUMBERS_HELP, EXIT_CODES_HELP});
}

std::string g4folds_help() {
  return join({ONE_SEQUENCE_INPUT_HELP,
               "OUTPUT (one JSON object)\n"
               "  all          every G-quadruplex fold the quadsalt engine finds, each\n"
               "               [dot_bracket, energy, cation correction]: the structure, its free\n"
               "               energy in kcal/mol and the cation correction inside it in kcal/mol\n"
               "  alternative  the best one differing from --exclude (or from the engine's\n"
               "               choice), same form, or null\n",
               BUFFER_DEFAULTS_HELP, NUMBERS_HELP, EXIT_CODES_HELP});
}

std::string bpp_help() {
  return join({ONE_SEQUENCE_INPUT_HELP,
               "OUTPUT (one JSON object, or null for engines without an ensemble: quadsalt,\n"
               "seqfold)\n"
               "  ensemble_dg_kcal_mol   ensemble free energy, kcal/mol\n"
               "  frequency_of_mfe       probability (0..1) of the minimum free energy structure\n"
               "  centroid_dot_bracket   centroid structure, dot-bracket\n"
               "  threshold              the --threshold used, a probability (default 0.01)\n"
               "  pairs                  pairs at or above it, most probable first: i, j\n"
               "                         (1-based positions), probability (0..1)\n"
               "  --dot-plot FILE also writes every pair's probability as TSV (i, j 1-based,\n"
               "  probability).\n",
               "  The default engine is viennarna.\n", ENGINE_KEYS_HELP, BUFFER_DEFAULTS_HELP,
               NUMBERS_HELP, EXIT_CODES_HELP});
}

std::string force_help() {
  return join(
      {ONE_SEQUENCE_INPUT_HELP,
       "  --pair I,J (repeatable): 1-based positions with I < J, both within the sequence.\n",
       "OUTPUT (one JSON object)\n"
       "  sequence      the sequence as folded\n"
       "  dot_bracket   the ViennaRNA-model minimum free energy structure that keeps every\n"
       "                --pair\n"
       "  dg_kcal_mol   its free energy, kcal/mol\n",
       BUFFER_DEFAULTS_HELP, NUMBERS_HELP, EXIT_CODES_HELP});
}

std::string motifs_help() {
  return join({ONE_SEQUENCE_INPUT_HELP,
               "OUTPUT (one JSON array of G4Motif)\n"
               "  start, end (0-based, end exclusive), matched_sequence, g_run_lengths,\n"
               "  loop_lengths, quartet_count, tier (strong or permissive), topology,\n"
               "  topology_confidence\n",
               EXIT_CODES_HELP});
}

std::string regions_help() {
  return join(
      {G4_STRUCTURE_INPUT_HELP,
       "OUTPUT (one JSON object)\n"
       "  regions  one per G-quadruplex, in structure order, each with:\n"
       "    start_1based, end_1based   the span (1-based positions, inclusive)\n"
       "    g_runs_1based, loops_1based  [first, last] per G-run and loop (1-based, inclusive)\n"
       "    tetrad_count               G-tetrads (stacked quartets), a count\n"
       "    topology                   parallel, antiparallel or hybrid\n"
       "    topology_confidence        high, medium or low\n"
       "    cation                     the cation credited with the channel sites (K, Na, Mg,\n"
       "                               Ca), or null without a cation or buffer\n"
       "    with --sequence also g_run_sequences, loop_sequences, matched_sequence (text)\n"
       "  report   the text report (needs --sequence), else null\n"
       "  --cation (K, Na, Mg, Ca) sets the cation context the topology is judged in.\n"
       "  --temp, --na, --mg, --k, --ca (any of them; the others take their defaults) give the\n"
       "  buffer instead: the topology is called and the cation credited as the energy model\n"
       "  and the window's titles do (the cation with the largest share of the channel sites\n"
       "  for that topology).\n",
       EXIT_CODES_HELP});
}

std::string known_help() {
  return join({ONE_SEQUENCE_INPUT_HELP,
               "OUTPUT\n"
               "  The reference aptamer entry whose sequence matches (name, target, aliases,\n"
               "  sequences, known_motif, binding_state, note), or null.\n",
               EXIT_CODES_HELP});
}

std::string layout_help() {
  return join(
      {"OUTPUT (one JSON object)\n"
       "  x, y  one number per base of STRUCTURE, in order (0-based), in backbone steps:\n"
       "        consecutive stacked bases of a stem lie 1 apart; y grows downward. These are\n"
       "        the points the structure cards, the zoom window and the exports draw before\n"
       "        scaling them into their frame: the ends at the bottom, the opening stem\n"
       "        upright, the 5' end left of the 3' end.\n"
       "INPUT\n"
       "  STRUCTURE is the dot-bracket of a fold. + and ~ mark the guanines of a\n"
       "  G-quadruplex; with --sequence a structure holding exactly one is drawn as its\n"
       "  cartoon (tetrad tiers, loops arching over them), otherwise they count as unpaired.\n",
       EXIT_CODES_HELP});
}

std::string thermo_help(const std::string& command) {
  std::string input;
  std::string output;
  if (command == "mfe") {
    output =
        "OUTPUT (one JSON object per line)\n"
        "  structure   minimum free energy structure, dot-bracket\n"
        "  energy      its free energy, kcal/mol\n"
        "  sequence    the sequence as folded\n";
  } else if (command == "eval") {
    input =
        "INPUT\n"
        "  SEQ STRUCTURE: a sequence and a dot-bracket of the same length, as arguments.\n";
    output = "OUTPUT\n  {\"energy\"}: free energy of STRUCTURE on SEQ, kcal/mol\n";
  } else if (command == "subopt") {
    input = "INPUT\n  SEQ: one sequence as an argument (A, C, G, U or T, any case).\n";
    output =
        "OUTPUT\n"
        "  [[structure, energy]...]: every structure (dot-bracket) within --delta kcal/mol of\n"
        "  the minimum, with its free energy in kcal/mol; energy then structure text\n"
        "  ascending\n";
  } else if (command == "pf") {
    output =
        "OUTPUT (one JSON object per line)\n"
        "  mfe_structure     minimum free energy structure, dot-bracket\n"
        "  mfe_energy        its free energy, kcal/mol\n"
        "  propensity        per-position pairing string (ViennaRNA's symbols: \".\" mostly\n"
        "                    unpaired, \"(\" \")\" \"{\" \"}\" \"|\" \",\" pairing tendencies)\n"
        "  ensemble_energy   ensemble free energy, kcal/mol\n"
        "  frequency_of_mfe  probability (0..1) of the minimum free energy structure\n"
        "  bpp               [[i, j, p]...]: pairs with probability p >= 1e-5 (i, j 1-based)\n"
        "  sequence          the sequence as folded\n";
  } else if (command == "layout") {
    return join({"INPUT\n  STRUCTURE: a dot-bracket as an argument.\n",
                 "OUTPUT\n  [[x, y]...]: one point per position of STRUCTURE, the simple radial "
                 "layout (ViennaRNA's coordinates, as drawn by its own tools)\n",
                 EXIT_CODES_HELP});
  }
  const bool many = command == "mfe" || command == "pf";
  return join({many ? SEQUENCE_INPUT_HELP : input.c_str(), output.c_str(),
               many ? RECORD_LINES_HELP : "",
               "DEFAULTS\n"
               "  ViennaRNA's own: --params rna_turner2004, --temp 37 °C (-20..120) and --salt\n"
               "  1.021 M (0.0001..10), so that results compare directly with ViennaRNA.\n"
               "  --force I,J is 1-based; --unpaired I:KCAL is 1-based, KCAL in kcal/mol.\n",
               NUMBERS_HELP, EXIT_CODES_HELP});
}

std::string export_help() {
  return join(
      {"INPUT\n"
       "  Sequences as arguments, or \"-\" to read standard input (one per line, or FASTA).\n",
       "OUTPUT\n"
       "  Each sequence is folded as the main window folds it; the MFE card of each (every\n"
       "  card with --all) is written, in input order, as:\n"
       "    pptx  one editable slide per card (13.333 x 7.5 in): title, conditions, the\n"
       "          sequence and the structure, every base, bond and label a native shape\n"
       "    pdf   one US Letter landscape page per card (144 dpi): title, conditions,\n"
       "          sequence and the drawn structure\n"
       "    png   one 1600 x 1000 image per card with the same page; several cards go to\n"
       "          numbered files (out_01.png, out_02.png, ...)\n"
       "    svg   the same pages as vector files, numbered like png\n"
       "  Standard output gets {\"written\": [paths...]}.\n",
       BUFFER_DEFAULTS_HELP, EXIT_CODES_HELP});
}

std::string g4export_help() {
  return join(
      {G4_STRUCTURE_INPUT_HELP,
       "OUTPUT\n"
       "  --out FILE.json: {sequence, structure, gquad_cation_dg_kcal_mol (kcal/mol),\n"
       "    regions: [...]} with each region as regions prints it (1-based, inclusive)\n"
       "  --out FILE.csv: a header row and one row per region: region_index (1-based),\n"
       "    start_1based, end_1based, topology, tetrad_count, g_run1_1based..g_run4_1based\n"
       "    (\"first-last\") with g_run1_seq..g_run4_seq, loop1_seq..loop3_seq with\n"
       "    loop1_len..loop3_len (nt), matched_sequence\n"
       "  --out -: the text report on standard output\n"
       "  After a file is written, standard output gets {\"written\": FILE}.\n",
       EXIT_CODES_HELP});
}

}  // namespace cli
