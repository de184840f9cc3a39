// The menu's regular face. The characters are those of every language the
// menu can be shown in; the build checks the packed movie against the same
// list, so a character dropped here fails the build rather than a menu.
@:font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "\u0020-\u007E\u00A0-\u017F\u0192\u01A0-\u01A1\u01AF-\u01B0\u0218-\u021B\u02C6-\u02C7\u02D8-\u02DD\u0300-\u0301\u0303\u0309\u0323\u0384-\u038A\u038C\u038E-\u03A1\u03A3-\u03CE\u0400-\u045F\u0490-\u0491\u1EA0-\u1EF9\u2010-\u2027\u2030\u2039-\u203A\u20AC\u20B4\u20BD\u2116\u2122\u2190-\u2193")
class MenuFont extends flash.text.Font {}
