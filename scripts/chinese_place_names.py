#!/usr/bin/env python3
"""Writes the Chinese names of GeoNames places as JSON, {"GeoNames id": "name"}.

They come from the gettext catalogues of Debian's libgeonames-common, which
translate GeoNames ids into the names GeoNames gives places in a language:
the first catalogue that names a place wins (zh_CN, then zh).
Usage: chinese_place_names.py OUTPUT.json CATALOGUE.mo...
"""
import gettext
import json
import sys


def main():
    if len(sys.argv) < 3:
        sys.exit('usage: chinese_place_names.py OUTPUT.json CATALOGUE.mo...')
    names = {}
    for path in sys.argv[2:]:
        with open(path, 'rb') as catalogue_file:
            # The catalogue's own table: gettext has no public way to list it.
            catalogue = gettext.GNUTranslations(catalogue_file)._catalog
        for key, name in catalogue.items():
            if isinstance(key, str) and key.isdigit() and isinstance(name, str) and name.strip():
                names.setdefault(key, name.strip())
    with open(sys.argv[1], 'w', encoding='utf-8') as output:
        json.dump(names, output, ensure_ascii=False, sort_keys=True)
    print(f'{len(names)} Chinese place names written to {sys.argv[1]}')


if __name__ == '__main__':
    main()
