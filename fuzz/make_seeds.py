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
