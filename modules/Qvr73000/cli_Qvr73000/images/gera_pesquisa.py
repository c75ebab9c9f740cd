#!/usr/bin/env python3
"""Writes BtnPesquisa.bmp: the search buttons' picture, 32 x 16 at 32 bits per pixel.

Two 16 x 16 images side by side: the normal one (a hand in white and yellow with
a black outline and a cyan cuff, pointing right at a red dot on a dashed black
vertical line) and the disabled one (the same shape in grey and white). Every
other pixel is olive (128, 128, 0), the colour the button draws as transparent.

Run it from anywhere: python3 gera_pesquisa.py  (standard library only).
"""
import os
import struct

# O olive (transparent), K black, W white, Y yellow, C cyan, R red.
DESENHO = [
    "OOOOOOOOOOOOOOKO",
    "OOOOOOOOOOOOOOKO",
    "OOOOOOOOOOOOOOOO",
    "OOOOOOOOOOOOOOKO",
    "OOOOOKKKOOOOOOKO",
    "KKKKKWWWKKKOOOOO",
    "KCCKWYYYWWWKORRR",
    "KCCKWYYYYYYKORRR",
    "KCCKWYYYKKKOORRR",
    "KCCKWYYYWKOOOOOO",
    "KCCKWYYYYKOOOOKO",
    "KCCKWYYYKKOOOOKO",
    "KCCKWYYWWKOOOOOO",
    "KKKKKYYYKOOOOOKO",
    "OOOOOKKKOOOOOOKO",
    "OOOOOOOOOOOOOOOO",
]

OLIVA = (128, 128, 0)
NORMAL = {
    "O": OLIVA,
    "K": (0, 0, 0),
    "W": (255, 255, 255),
    "Y": (255, 255, 0),
    "C": (0, 255, 255),
    "R": (255, 0, 0),
}
# Disabled: lines and the dot in grey, every filled part in white.
DESABILITADO = {
    "O": OLIVA,
    "K": (128, 128, 128),
    "R": (128, 128, 128),
    "W": (255, 255, 255),
    "Y": (255, 255, 255),
    "C": (255, 255, 255),
}

LARGURA, ALTURA = 32, 16


def pixels():
    """Rows top to bottom, each a list of (r, g, b)."""
    linhas = []
    for linha in DESENHO:
        assert len(linha) == 16, linha
        linhas.append([NORMAL[c] for c in linha] + [DESABILITADO[c] for c in linha])
    assert len(linhas) == ALTURA
    return linhas


def bmp(linhas):
    dados = bytearray()
    for linha in reversed(linhas):  # BMP rows go bottom-up
        for r, g, b in linha:
            dados += bytes((b, g, r, 255))
    cabecalho_info = struct.pack("<IiiHHIIiiII", 40, LARGURA, ALTURA, 1, 32, 0, len(dados), 3780, 3780, 0, 0)
    deslocamento = 14 + len(cabecalho_info)
    cabecalho = struct.pack("<2sIHHI", b"BM", deslocamento + len(dados), 0, 0, deslocamento)
    return cabecalho + cabecalho_info + bytes(dados)


def main():
    destino = os.path.join(os.path.dirname(os.path.abspath(__file__)), "BtnPesquisa.bmp")
    with open(destino, "wb") as f:
        f.write(bmp(pixels()))
    print(destino)


if __name__ == "__main__":
    main()
