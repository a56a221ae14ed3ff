#!/usr/bin/env python3
"""Writes the hand-made part of the fuzz seed corpora (SAT answers, statements, workbooks, .env and
update answers) under fuzz/corpus/. The CFDI seeds come from bench/gen_corpus (see scripts/fuzz).
Run again after changing a seed here; the output is the same every time."""

import base64
import io
import os
import pathlib
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"

NS_S = "http://schemas.xmlsoap.org/soap/envelope/"
NS_U = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"
NS_DES = "http://DescargaMasivaTerceros.sat.gob.mx"
NS_AUTH = "http://DescargaMasivaTerceros.gob.mx"
NS_DECL = ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema"'
FIXED = (1980, 1, 1, 0, 0, 0)


def write(target, name, data):
    d = ROOT / target
    d.mkdir(parents=True, exist_ok=True)
    (d / name).write_bytes(data.encode() if isinstance(data, str) else data)


def envelope(header, body):
    return f'<s:Envelope xmlns:s="{NS_S}" xmlns:u="{NS_U}">{header}<s:Body{NS_DECL}>{body}</s:Body></s:Envelope>'


def fault(text):
    return envelope("", '<s:Fault><faultcode xmlns:a="http://schemas.microsoft.com/ws/2005/05/addressing/none">'
                    f'a:InternalServiceFault</faultcode><faultstring xml:lang="es-MX">{text}</faultstring></s:Fault>')


def zip_bytes(members):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            info = zipfile.ZipInfo(name, FIXED)
            info.compress_type = zipfile.ZIP_DEFLATED
            if name.endswith("/"):
                info.external_attr = 0o40755 << 16
            z.writestr(info, data)
    return buf.getvalue()


CFDI = ('<?xml version="1.0" encoding="UTF-8"?><cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/4" '
        'Version="4.0" Fecha="2024-03-01T10:00:00" Total="116.00" SubTotal="100.00" Moneda="MXN" '
        'TipoDeComprobante="I"><cfdi:Emisor Rfc="AAA010101AAA" Nombre="EMISOR"/><cfdi:Receptor '
        'Rfc="XAXX010101000" Nombre="PUBLICO"/><cfdi:Complemento><tfd:TimbreFiscalDigital '
        'xmlns:tfd="http://www.sat.gob.mx/TimbreFiscalDigital" '
        'UUID="6F1C2D3E-4A5B-4C6D-8E7F-9A0B1C2D3E4F"/></cfdi:Complemento></cfdi:Comprobante>')


def sat_answers():
    auth = f'<AutenticaResponse xmlns="{NS_AUTH}"><AutenticaResult>eyJhbGciOi.token.firma</AutenticaResult></AutenticaResponse>'
    write("sat_auth_answer", "token.xml", envelope("", auth))
    write("sat_auth_answer", "token_vacio.xml", envelope("", f'<AutenticaResponse xmlns="{NS_AUTH}"><AutenticaResult>  </AutenticaResult></AutenticaResponse>'))
    write("sat_auth_answer", "fault.xml", fault("An error occurred when verifying security for the message."))
    write("sat_auth_answer", "html.xml", "<html><body><h1>Servicio no disponible</h1></body></html>")

    for el in ("SolicitaDescargaEmitidos", "SolicitaDescargaRecibidos"):
        ok = (f'<{el}Response xmlns="{NS_DES}"><{el}Result IdSolicitud="4e80345d-917f-40bb-a98f-4a73939343c5" '
              f'CodEstatus="5000" Mensaje="Solicitud Aceptada"/></{el}Response>')
        write("sat_request_answer", f"{el}_ok.xml", envelope("", ok))
        bad = f'<{el}Response xmlns="{NS_DES}"><{el}Result CodEstatus="300" Mensaje="Usuario No V&#225;lido"/></{el}Response>'
        write("sat_request_answer", f"{el}_300.xml", envelope("", bad))
    write("sat_request_answer", "fault.xml", fault("Sello Mal Formado"))
    write("sat_request_answer", "sin_resultado.xml", envelope("", f'<Otro xmlns="{NS_DES}"/>'))

    def verifica(attrs, ids):
        hijos = "".join(f"<IdsPaquetes>{p}</IdsPaquetes>" for p in ids)
        return envelope("", f'<VerificaSolicitudDescargaResponse xmlns="{NS_DES}"><VerificaSolicitudDescargaResult {attrs}>'
                        f"{hijos}</VerificaSolicitudDescargaResult></VerificaSolicitudDescargaResponse>")
    write("sat_verify_answer", "terminada.xml", verifica('CodEstatus="5000" EstadoSolicitud="3" CodigoEstadoSolicitud="5000" NumeroCFDIs="3" Mensaje="Solicitud Aceptada"',
                                                         ["4E80345D-917F-40BB-A98F-4A73939343C5_01", "4E80345D-917F-40BB-A98F-4A73939343C5_02"]))
    write("sat_verify_answer", "en_proceso.xml", verifica('CodEstatus="5000" EstadoSolicitud="2" CodigoEstadoSolicitud="5000" NumeroCFDIs="0" Mensaje="Solicitud Aceptada"', []))
    write("sat_verify_answer", "rechazada.xml", verifica('CodEstatus="5000" EstadoSolicitud="5" CodigoEstadoSolicitud="5004" Mensaje="No se encontr&#243; la informaci&#243;n"', []))
    write("sat_verify_answer", "fault.xml", fault("Usuario No V&#225;lido"))

    paquete = zip_bytes([("6F1C2D3E-4A5B-4C6D-8E7F-9A0B1C2D3E4F.xml", CFDI), ("leeme.txt", "x")])
    b64 = base64.b64encode(paquete).decode()
    def descarga(cod, mensaje, contenido):
        header = (f'<s:Header><h:respuesta CodEstatus="{cod}" Mensaje="{mensaje}" xmlns:h="{NS_DES}" '
                  f'xmlns="{NS_DES}"{NS_DECL}/></s:Header>')
        return envelope(header, f'<RespuestaDescargaMasivaTercerosSalida xmlns="{NS_DES}"><Paquete>{contenido}</Paquete></RespuestaDescargaMasivaTercerosSalida>')
    write("sat_package_answer", "paquete.xml", descarga("5000", "Solicitud Aceptada", b64))
    write("sat_package_answer", "paquete_en_lineas.xml", descarga("5000", "Solicitud Aceptada", "\n".join(b64[i:i + 76] for i in range(0, len(b64), 76))))
    write("sat_package_answer", "truncado.xml", descarga("5000", "Solicitud Aceptada", b64[:-3]))
    write("sat_package_answer", "no_encontrado.xml", descarga("5004", "No se encontr&#243; la informaci&#243;n", ""))
    write("sat_package_answer", "fault.xml", fault("Usuario No V&#225;lido"))

    write("package_saver", "paquete.zip", paquete)
    write("package_saver", "carpetas.zip", zip_bytes([("a/", ""), ("a/b/c.xml", CFDI), ("../fuera.xml", CFDI), ("/abs.xml", "x"), ("C:\\win\\d.xml", "y")]))
    write("package_saver", "stored.zip", zip_bytes([("uno.xml", CFDI), ("uno.xml", "repetido")]))
    write("package_saver", "no_zip.xml", CFDI)
    write("package_saver", "zip_cortado.zip", paquete[: len(paquete) // 2])
    # A member that inflates a thousand to one, and members that are not CFDI files or repeat a name.
    bomba = zip_bytes([("bomba.xml", b" " * (8 << 20)), ("6F1C2D3E-4A5B-4C6D-8E7F-9A0B1C2D3E4F.xml", CFDI)])
    write("package_saver", "bomba.zip", bomba)
    write("package_saver", "hostiles.zip", zip_bytes([(".env", "DB_PATH=/tmp/x.db"), ("notes.txt", "x"), (".bashrc", "x"),
                                                      ("a.XML", CFDI), ("./a.XML", "otro")]))
    write("package_saver", "hola.txt", "hello world!")
    write("sat_package_answer", "bomba.xml", descarga("5000", "Solicitud Aceptada", base64.b64encode(bomba).decode()))


def status_answers():
    data_ns = "http://schemas.datacontract.org/2004/07/Sat.Cfdi.Negocio.ConsultaCfdi.Servicio"
    def acuse(codigo, estado, efos=None, cancelable=None, estatus=None):
        def el(name, v):
            if v is None:
                return ""
            return f"<a:{name}/>" if v == "" else f"<a:{name}>{v}</a:{name}>"
        inner = (f'<ConsultaResponse xmlns="http://tempuri.org/"><ConsultaResult xmlns:a="{data_ns}" '
                 f'xmlns:i="http://www.w3.org/2001/XMLSchema-instance">' + el("CodigoEstatus", codigo) +
                 el("EsCancelable", cancelable) + el("Estado", estado) + el("EstatusCancelacion", estatus) +
                 el("ValidacionEFOS", efos) + "</ConsultaResult></ConsultaResponse>")
        return f'<s:Envelope xmlns:s="{NS_S}"><s:Body>{inner}</s:Body></s:Envelope>'
    write("status_answer", "vigente.xml", acuse("S - Comprobante obtenido satisfactoriamente.", "Vigente", "200"))
    write("status_answer", "efos.xml", acuse("S - Comprobante obtenido satisfactoriamente.", "Vigente", "100"))
    write("status_answer", "cancelado.xml", acuse("S - Comprobante obtenido satisfactoriamente.", "Cancelado", "200", "Cancelable sin aceptaci&#243;n", "Cancelado sin aceptaci&#243;n"))
    write("status_answer", "no_encontrado.xml", acuse("N - 602: Comprobante no encontrado.", "No Encontrado", None, "", ""))
    write("status_answer", "sin_resultado.xml", f'<s:Envelope xmlns:s="{NS_S}"><s:Body><ConsultaResponse xmlns="http://tempuri.org/"/></s:Body></s:Envelope>')
    write("status_answer", "fault.xml", fault("El servidor no pudo procesar la solicitud."))


def xlsx(rows, shared=True, date_style=True, refs=True):
    strings = []
    def cell(ref, v):
        ref = ref if refs else None
        if isinstance(v, (int, float)):
            style = ' s="1"' if date_style and isinstance(v, int) and v > 40000 else ""
            return f'<c{at(ref)}{style}><v>{v}</v></c>'
        if shared:
            if v not in strings:
                strings.append(v)
            return f'<c{at(ref)} t="s"><v>{strings.index(v)}</v></c>'
        return f'<c{at(ref)} t="inlineStr"><is><t>{v}</t></is></c>'
    def at(ref):
        return f' r="{ref}"' if ref else ""
    body = ""
    for i, row in enumerate(rows, 1):
        body += f'<row{at(i if refs else None)}>' + "".join(cell(f"{chr(65 + j)}{i}", v) for j, v in enumerate(row) if v is not None) + "</row>"
    main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    members = [
        ("[Content_Types].xml", '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
         '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
         '<Default Extension="xml" ContentType="application/xml"/></Types>'),
        ("_rels/.rels", f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
         f'<Relationship Id="rId1" Type="{rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>'),
        ("xl/workbook.xml", f'<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="{main}" xmlns:r="{rel}"><bookViews><workbookView activeTab="0"/></bookViews>'
         '<sheets><sheet name="Movimientos" sheetId="1" r:id="rId1"/></sheets></workbook>'),
        ("xl/_rels/workbook.xml.rels", f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
         f'<Relationship Id="rId1" Type="{rel}/worksheet" Target="worksheets/sheet1.xml"/>'
         f'<Relationship Id="rId2" Type="{rel}/sharedStrings" Target="sharedStrings.xml"/>'
         f'<Relationship Id="rId3" Type="{rel}/styles" Target="styles.xml"/></Relationships>'),
        ("xl/styles.xml", f'<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="{main}"><numFmts count="1"><numFmt numFmtId="164" formatCode="dd/mm/yyyy"/></numFmts>'
         '<cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="164" applyNumberFormat="1"/></cellXfs></styleSheet>'),
    ]
    sheet = f'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{main}"><sheetData>{body}</sheetData></worksheet>'
    members.append(("xl/worksheets/sheet1.xml", sheet))
    sst = f'<?xml version="1.0" encoding="UTF-8"?><sst xmlns="{main}" count="{len(strings)}" uniqueCount="{len(strings)}">' + "".join(f"<si><t>{s}</t></si>" for s in strings) + "</sst>"
    members.append(("xl/sharedStrings.xml", sst))
    return zip_bytes(members)


def statements():
    rows = [["Fecha", "Concepto", "Referencia", "Cargo", "Abono", "Saldo"],
            [45352, "PAGO FACTURA 6F1C2D3E-4A5B-4C6D-8E7F-9A0B1C2D3E4F", "REF1", None, 1160.5, 5000],
            [45353, "COMISION", "REF2", 15.08, None, 4984.92],
            ["05/03/2024", "SPEI RECIBIDO", "REF3", None, "2,500.00", "7,484.92"]]
    bancomer = [["Día", "Concepto / Referencia", "cargo", "Abono", "Saldo"],
                ["01/03/2024", "DEPOSITO", None, 100, 100], ["02/03/2024", "RETIRO", 50, None, 50]]
    sheets = {"generico.xlsx": xlsx(rows), "inline.xlsx": xlsx(rows, shared=False), "bancomer.xlsx": xlsx(bancomer)}
    csvs = {
        "generico.csv": "Fecha,Concepto,Referencia,Cargo,Abono,Saldo\n01/03/2024,PAGO CLIENTE,REF1,,1160.50,5000.00\n02/03/2024,\"COMISION, IVA\",REF2,15.08,,4984.92\n",
        "punto_y_coma.csv": "Fecha;Descripción;Importe\n2024-03-01;Depósito;1.234,56\n2024-03-02;Retiro;-200\n",
        "bancomer.csv": "Día,Concepto / Referencia,cargo,Abono,Saldo\n01/03/2024,DEPOSITO,,100.00,100.00\n02/03/2024,RETIRO,50.00,,50.00\n",
        "tabulador.csv": "Fecha\tConcepto\tMonto\n1/3/2024\tPAGO\t$1,000.00\n",
        "latin1.csv": "Fecha,Descripci\xf3n,Importe\n01/03/2024,Dep\xf3sito,10\n".encode("latin-1"),
        "comillas.csv": 'Fecha,Concepto,Importe\n"01/03/2024","texto ""entre"" comillas\ncon salto","(1,200.00)"\n',
    }
    for name, data in csvs.items():
        write("bank_statement", name, data)
    for name, data in sheets.items():
        write("bank_statement", name, data)
        write("xlsx_reader", name, data)
    # Shapes that cost memory out of all proportion to their size, which random inputs of a few KB never
    # reach: one long shared string named by every cell (a few KB that would take gigabytes as copies;
    # every part stays below the size from which the reader checks its compression ratio), and a
    # statement that is nothing but bad lines, two errors each.
    long_text = ("PAGO SPEI " * 100_000)[:1_000_000]
    write("bank_statement", "textos_repetidos.xlsx",
          xlsx([["Fecha", "Concepto", "Importe"]] + [[45352, long_text, 1.5]] * 10_000, date_style=False, refs=False))
    write("xlsx_reader", "textos_repetidos.xlsx", xlsx([[long_text]] * 20_000, date_style=False, refs=False))
    write("bank_statement", "basura.csv", "Fecha,Concepto,Importe\n" + "x\n" * 300_000)
    write("xlsx_reader", "no_libro.zip", zip_bytes([("hola.txt", "hola")]))
    write("xlsx_reader", "ole.xls", b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + b"\0" * 56)


def small_texts():
    write("dotenv", "completo.env", "# ajustes\nFIEL_MASTER_PASSWORD=secreto-de-prueba\nexport DB_PATH=\"data/orvanta.db\"\n"
          "LOG_LEVEL='DEBUG'\nUPDATE_SERVER_URL=http://localhost:8000 # comentario\n\nVACIO=\nESCAPES=\"a\\nb\\\"c\"\n")
    write("dotenv", "raro.env", "=sin nombre\nSIN_IGUAL\n  ESPACIOS  =  valor  \nMULTI=\"linea uno\nlinea dos\"\n\xef\xbb\xbfBOM=1\r\nCRLF=2\r\n")
    write("update_answer", "disponible.json", '{"update_available": true, "is_forced": false, "latest_version": "1.2.0", '
          '"download_url": "http://127.0.0.1:8000/descargas/orvanta-1.2.0.deb?x=1", "checksum_sha256": '
          '"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "file_size_bytes": 1048576, '
          '"changelog": "Correcciones", "message": "Hay una versi\\u00f3n nueva"}')
    write("update_answer", "al_dia.json", '{"update_available": 0, "is_forced": null, "latest_version": "1.0.0", "message": "Al d\\u00eda"}')
    write("update_answer", "tipos_raros.json", '{"update_available": "s\\u00ed", "is_forced": [1], "latest_version": 12, '
          '"file_size_bytes": 1.5e300, "download_url": "../../etc/passwd", "changelog": {"a": 1}}')
    write("update_answer", "no_objeto.json", '[1, 2, 3]')


META = ("Uuid~RfcEmisor~NombreEmisor~RfcReceptor~NombreReceptor~RfcPac~FechaEmision~FechaCertificacionSat~"
        "Monto~EfectoComprobante~Estatus~FechaCancelacion")


def meta_row(uuid, emisor, receptor, estatus="1", cancelacion=""):
    return (f"{uuid}~AAA010101AAA~{emisor}~BBB020202BBB~{receptor}~SAT970701NN3~2024-03-01 10:00:00~"
            f"2024-03-01 10:05:00~1124.11~I~{estatus}~{cancelacion}")


def metadata():
    u = "6F1C2D3E-4A5B-4C6D-8E7F-9A0B1C2D3E4"
    main = "\r\n".join([META + "~Extra", meta_row(u + "1", "UNO", "R") + "~x", "",
                         meta_row(u + "2", "DOS", "R", "0", "2024-05-02 09:00:00") + "~",
                         meta_row(u + "3", "PARTIDO\n EN DOS", "R") + "~", meta_row(u + "4", 'EL "GALLO"', "A~B") + "~",
                         u + "5~CORTO", meta_row("", "SIN UUID", "R") + "~", ""])
    terceros = f"Uuid~RfcACuentaTerceros~NombreACuentaTerceros\r\n{u.lower()}1~CCC030303CCC~TERCERO~X\r\n"
    write("metadata_package", "texto.txt", main)
    write("metadata_package", "latin1.txt", (META + "\r\n" + meta_row(u + "1", "JOS\xc9 PE\xd1A", "R") + "\r\n").encode("latin-1"))
    write("metadata_package", "lf.txt", "\ufeff" + META + "\n" + meta_row(u + "1", "A", "B") + "\n")
    write("metadata_package", "tercero.txt", terceros)
    write("metadata_package", "paquete.zip", zip_bytes([("sub/", ""), ("sub/x.txt", main), ("leeme.txt", "hola"),
                                                        ("A_01.txt", main), ("sin_estatus.TXT", "Uuid~Monto\r\nx~1\r\n"),
                                                        ("A_01_tercero.txt", terceros)]))
    write("metadata_package", "cortado.zip", zip_bytes([("A_01.txt", main * 20)])[:300])


def lista_69b():
    def lista(cols, end):
        head = "No,RFC,Nombre del Contribuyente,Situaci\u00f3n del contribuyente" + "".join(f",Oficio {k}" for k in range(5, cols + 1))
        rows = ['1, aaa010101aaa ,"COMERCIALIZADORA PE\u00d1A, S.A. DE C.V.",Definitivo', '2,BBB020202BBB,"EL ""\u00c1GUILA"" SC",Presunto',
                "3,,SIN RFC,Desvirtuado", "4,CCC030303CCC,JOS\u00c9 MAR\u00cdA,Sentencia Favorable"]
        return end.join(['"Informaci\u00f3n actualizada al 15 de noviembre de 2024"', "Listado completo (Art\u00edculo 69-B),,,,", head]
                        + [r + ",500-05-2018-16 de fecha 01/02/2018" + "," * (cols - 5) for r in rows]) + end
    write("lista_69b", "lista20.csv", lista(20, "\r\n").encode("cp1252"))
    write("lista_69b", "lista18.csv", lista(18, "\n").encode("cp1252"))
    write("lista_69b", "utf8.csv", lista(18, "\r\n"))
    write("lista_69b", "cortada.csv", lista(20, "\r\n").encode("cp1252") + b'5,DDD040404DDD,"EMPRESA')
    write("lista_69b", "html.html", "<!DOCTYPE html><html><body>Mantenimiento</body></html>")


if __name__ == "__main__":
    os.chdir(pathlib.Path(__file__).resolve().parent)
    sat_answers()
    status_answers()
    statements()
    small_texts()
    metadata()
    lista_69b()
