#!/usr/bin/env python3
"""Writes a few small, valid inputs for one reader fuzzer.

Standard library only, except a real legacy workbook seed when xlwt is importable (the test
environment has it)."""
import gzip
import io
import os
import sys
import zipfile

SHEET = ('<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
         '<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t>Count</t></is></c>'
         '<c r="C1" t="inlineStr"><is><t>Label</t></is></c></row>'
         '<row r="2"><c r="A2" t="s"><v>1</v></c><c r="B2"><v>12</v></c>'
         '<c r="C2" t="inlineStr"><is><t>{\'cluster\': 2, \'filelabel\': \'R5.fastq\'}</t></is></c></row>'
         '<row><c><v>ACGTACGT</v></c></row></sheetData></worksheet>')
SHARED = ('<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
          '<si><t>Sequence</t></si><si><r><t>GGTTGG</t></r><r><t>TGTGGTTGG</t></r></si></sst>')
W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'


def run(text, color=None):
    props = f'<w:rPr><w:color w:val="{color}"/></w:rPr>' if color else ''
    return f'<w:r>{props}<w:t xml:space="preserve">{text}</w:t></w:r>'


DOCUMENT = (f'<?xml version="1.0"?><w:document {W}><w:body>'
            f'<w:p>{run("Family 1")}</w:p>'
            f'<w:p>{run("G")}{run("G")}{run("T", "FF0000")}{run("T", "FF0000")}{run(" (12 reads)")}</w:p>'
            f'<w:p>{run("Ungrouped")}</w:p><w:p>{run("TBA GGTTGGTGTGGTTGG")}</w:p>'
            '</w:body></w:document>')


def zipped(members):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, text in members.items():
            z.writestr(name, text)
    return buf.getvalue()


def pdf(lines):
    stream = 'BT /F1 12 Tf 50 750 Td 14 TL\n' + ''.join(f'({l}) Tj T*\n' for l in lines) + 'ET'
    objs = ['<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
            '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R '
            '/Resources << /Font << /F1 5 0 R >> >> >>',
            f'<< /Length {len(stream)} >>\nstream\n{stream}\nendstream',
            '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>']
    out = '%PDF-1.4\n'
    offsets = []
    for i, o in enumerate(objs):
        offsets.append(len(out))
        out += f'{i + 1} 0 obj\n{o}\nendobj\n'
    xref = len(out)
    out += f'xref\n0 {len(objs) + 1}\n0000000000 65535 f \n' + ''.join(f'{o:010d} 00000 n \n' for o in offsets)
    out += f'trailer\n<< /Size {len(objs) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n'
    return out.encode()


CT = (b'  12  ENERGY = -4.30  hp\n' + b''.join(
    b'%d %s %d %d %d %d\n' % (i, c, i - 1, i + 1, p, i)
    for i, (c, p) in enumerate(zip([b'G', b'C', b'G', b'C', b'A', b'A', b'A', b'A', b'G', b'C', b'G', b'C'],
                                   [12, 11, 10, 9, 0, 0, 0, 0, 4, 3, 2, 1]), start=1)))
LATEST = (b'{"version": "0.7.0", "expires": "2030-01-01T00:00:00Z", "notes": "* x", "mandatory": false,'
          b' "installer": {"url": "https://u/setup.exe", "sha256": "' + b'a' * 64 + b'", "size": 12}}')
MANIFEST = (b'{"version": "1.0", "files": [{"path": "Tessarin.exe", "size": 3, "sha256": "' + b'b' * 64 +
            b'"}, {"path": "_internal/a.dll", "sha256": "' + b'c' * 64 + b'"}]}')
SIGNATURE = (b'untrusted comment: signature from minisign secret key\n'
             b'RUS0Mb0g5JKJ4CEWYZMvskEG8rdujrR1sop1VYcvfP1xbo87xEVbszfnr6O8ZvKNYaYgHKu3C/FghgMdUnYkh9d/7kHQu/5JuAE=\n'
             b'trusted comment: timestamp:1797395561\tfile:f.json\thashed\n'
             b'Le/mfz4eCfbQ0Sop+OQqnW6rPGLBqRaHlTauTx2L1BJjmgtumNrx9FYiS46aNt+rnTWMK22R+1BC/DINfbVYDg==\n')
SESSION = (b'{"format": "tessarin-session", "version": 1, "inputs": {"sequence": "GCGCAAAAGCGC", '
           b'"temp_c": 37.0, "na_m": 0.1, "mg_m": 0.0, "k_m": 0.05, "ca_m": 0.0, "energy_window_kcal": 5.0, '
           b'"max_structures": 3, "engine": "viennarna", "gquad": false, "suboptimals": true, '
           b'"loose_scaffold": true, "fast_backend": true, "mfold_preset": false, "coverage": true, '
           b'"coverage_target": 95, "position_numbers": false, "auto_refold": false, '
           b'"hard_constraints": [[0, 11], [1, 10]]}, "cards": [{"payload": {"sequence": "GCGCAAAAGCGC", '
           b'"dot_bracket": "((((....))))", "title": "MFE", "dg_kcal_mol": -4.2, "boltzmann_probability": 0.75, '
           b'"conserved_positions": [2, 5], "layout_override": [[1.5, -2.25], [1, 2]], '
           b'"terminus_positions": [[1, 2], [3, 4]]}, "selected": true, "scene": {"sequence": "GCGCAAATGCGC", '
           b'"dot_bracket": "((((....))))", "positions": [[0, 0], [1, 1], [2, 2], [3, 3], [4, 4], [5, 5], '
           b'[6, 6], [7, 7], [8, 8], [9, 9], [10, 10], [11, 11]], "terminus": [[5, 6], [7, 8]], '
           b'"terminus_user_moved": [true, false], "annotations": [[4, 7]], "hard_constraints": [[0, 11]], '
           b'"view_mode": "flat"}}, {"payload": {"sequence": "GGTTGGTGTGGTTGG", '
           b'"dot_bracket": "++..++.++..++.~", "title": "G4", "dg_kcal_mol": 0, "compact": true}}]}')
FASTQ = b'@r1\nACGT\n+\nIIII\n@r2\nTTTT\n+\nIIII\n@r3\nACGT\n+\nIIII\n'
TABLE = 'Name,Sequence,Count,Label\nTBA,GGTTGGTGTGGTTGG,5,"{\'cluster\': 2, \'filelabel\': \'R5.fastq\'}"\n,,,\nx,ACGU,3,7\n'
SEEDS = {
    'csv': [TABLE.encode(), b'TBA,GGTTGGTGTGGTTGG\n', b'\xef\xbb\xbfseq\n"AC""GT"\n'],
    'tsv': [TABLE.replace(',', '\t').encode(), b'Display_Sequence\tType\nGGUUGG\tRNA\n'],
    'txt': [b"Sequence: ACGTACGT Count: 5 Label: {'cluster': -1, 'filelabel': ''}\n",
            b'TBA-1 ACGTAGCTAGCA ACGTTT (40 reads)\n1 | TBA | GGTTGGTGTGGTTGG | DNA\n'],
    'json': [b'{"ACGTACGT": {"Count": 5, "label": "{\'cluster\': 3, \'filelabel\': \'R7.fastq\'}", "name": "A"},'
             b' "GGGGAAAA": 17, "UUUUCCCC": {"label": {"cluster": 1}, "type": "rna"}}'],
    'fastq': [FASTQ, b'@a\r\nGGGG\r\n+\r\nIIII\r\n'],
    'fastq_gz': [gzip.compress(FASTQ)],
    'xlsx': [zipped({'xl/sharedStrings.xml': SHARED, 'xl/worksheets/sheet1.xml': SHEET})],
    'docx': [zipped({'word/document.xml': DOCUMENT})],
    # Members separated by NUL bytes; the harness zips them itself.
    'xlsx_xml': [(SHEET + '\0' + SHARED).encode(), SHEET.encode()],
    'docx_xml': [DOCUMENT.encode()],
    'xls': [b'\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1' + bytes(504)],
    'pdf': [pdf(['Sequence: ACGTACGTAA Count: 9 Label: 2']), pdf(['TBA GGTTGGTGTGGTTGG'])],
    'label': [b"{'cluster': 2, 'filelabel': 'R5.fastq'}", b'007', b"[1, (2,), {3}, 'x\\n', 4.5e3, None]"],
    # The first byte picks the reader: 0 dot-bracket FASTA, 1 CT, 2 BPSEQ, 3 by content.
    'structures': [b'\0>tba\nGGTTGGTGTGGTTGG\n++..++.++..++.~ (-1.20)\n>hp\nGCGCAAAAGCGC\n((((....)))) (-4.30)\n',
                   b'\x01' + CT, b'\x02# hp\n# ENERGY = -0.5\n1 G 5\n2 A 0\n3 A 0\n4 A 0\n5 C 1\n',
                   b'\x03' + CT],
    # A document, a NUL byte, then its minisign signature file.
    'update_metadata': [LATEST + b'\0' + SIGNATURE, MANIFEST + b'\0' + SIGNATURE,
                        b'untrusted comment: minisign public key E08992E420BD31B4\n'
                        b'RWS0Mb0g5JKJ4Pa0XMyCT6Cx9wwoEr9C+ZaDZpR1AQ4JnbFMGraVJLeB\n'],
    'session': [SESSION, SESSION.replace(b'"max_structures": 3', b'"max_structures": 3.5')],
}



def legacy_workbook():
    """A small .xls written by xlwt, or None without it."""
    try:
        import xlwt
    except ImportError:
        return None
    book = xlwt.Workbook()
    sheet = book.add_sheet('results')
    rows = [['Sequence', 'Count', 'Label', 'Type'],
            ['GGTTGGTGTGGTTGG', 12, "{'cluster': 2, 'filelabel': 'R5.fastq'}", 'DNA'],
            ['GGUUGG', 3.5, 7, 'RNA']]
    for r, row in enumerate(rows):
        for c, value in enumerate(row):
            sheet.write(r, c, value)
    buf = io.BytesIO()
    book.save(buf)
    return buf.getvalue()


if legacy_workbook() is not None:
    SEEDS['xls'].append(legacy_workbook())

name, folder = sys.argv[1], sys.argv[2]
os.makedirs(folder, exist_ok=True)
for i, data in enumerate(SEEDS[name]):
    with open(os.path.join(folder, f'seed{i}'), 'wb') as fh:
        fh.write(data)
