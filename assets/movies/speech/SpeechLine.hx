import flash.display.Shape;
import flash.display.Sprite;
import flash.geom.Rectangle;
import flash.text.TextField;
import flash.text.TextFieldAutoSize;
import flash.text.TextFormat;
import flash.text.TextFormatAlign;

// One box of the speech view: a bubble with a tail, or a subtitle box. The
// runtime lays the text out and sizes the box itself; this only places what it
// is told, and touches the display list only for what changed since the last
// frame, because the same line arrives again every frame while it is said.
class SpeechLine {
	public static inline var PAD:Int = 10;
	public static inline var TAIL:Int = 12;
	public static inline var BG:Int = 0x000000;
	public static inline var BG_ALPHA:Float = 0.68;
	public static inline var RADIUS:Int = 20;
	public static inline var UNIT:Int = 100;
	public static inline var TEXT:Int = 0xF2F2F2;

	static inline var MAX_SIZE:Float = 4000;
	static inline var NAME_SIZE:Int = 17;
	static inline var TEXT_SIZE:Int = 20;

	public var root(default, null):Sprite;

	var background:Sprite;
	var tail:Shape;
	var nameField:TextField;
	var textField:TextField;
	var nameFormat:TextFormat;

	var kind:String = "";
	var width:Float = -1;
	var height:Float = -1;
	var nameHeight:Float = -1;
	var name:String = null;
	var text:String = null;
	var colour:Float = -1;
	var shown:Bool = false;

	public function new(regularFont:String, boldFont:String) {
		root = new Sprite();
		root.visible = false;

		// Drawn once at UNIT by UNIT; the grid keeps the corners round when the
		// box is scaled to any size.
		background = new Sprite();
		background.graphics.beginFill(BG, BG_ALPHA);
		background.graphics.drawRoundRect(0, 0, UNIT, UNIT, RADIUS, RADIUS);
		background.graphics.endFill();
		background.scale9Grid = new Rectangle(PAD, PAD, UNIT - 2 * PAD, UNIT - 2 * PAD);
		root.addChild(background);

		// The tip at the line's point, the box standing TAIL above it.
		tail = new Shape();
		tail.graphics.beginFill(BG, BG_ALPHA);
		tail.graphics.moveTo(-9, -TAIL);
		tail.graphics.lineTo(9, -TAIL);
		tail.graphics.lineTo(0, 0);
		tail.graphics.lineTo(-9, -TAIL);
		tail.graphics.endFill();
		tail.visible = false;
		root.addChild(tail);

		nameFormat = format(boldFont, NAME_SIZE, TEXT);
		nameField = field(nameFormat, false);
		root.addChild(nameField);
		textField = field(format(regularFont, TEXT_SIZE, TEXT), true);
		root.addChild(textField);
	}

	static function format(font:String, size:Int, colour:Int):TextFormat {
		var f = new TextFormat(font, size, colour);
		f.align = TextFormatAlign.LEFT;
		return f;
	}

	static function field(f:TextFormat, multiline:Bool):TextField {
		var t = new TextField();
		t.embedFonts = true;
		t.defaultTextFormat = f;
		t.autoSize = TextFieldAutoSize.NONE;
		t.wordWrap = false;
		t.multiline = multiline;
		t.selectable = false;
		t.mouseEnabled = false;
		return t;
	}

	// A field read whole as a decimal number and kept within [lo, hi]: an
	// optional sign, digits with an optional fraction (or a fraction alone),
	// an optional exponent, and nothing else, not even a blank. What does not
	// read so, or not as a finite number, takes the lower bound, which puts a
	// box with a broken position off screen rather than in the middle of it.
	// The player's own parser would take the number at the start of "12abc"
	// or " 300" and let a damaged field through.
	public static function clamped(field:String, lo:Float, hi:Float):Float {
		if (!DECIMAL.match(field)) return lo;
		var v = Std.parseFloat(field);
		if (!Math.isFinite(v)) return lo;
		if (v < lo) return lo;
		if (v > hi) return hi;
		return v;
	}

	static var DECIMAL = ~/^[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?$/;

	// A colour read whole: a decimal integer with an optional "+", or
	// hexadecimal digits (either case) after a lower-case "0x"; null for
	// anything else ("0X10", "-5", " 255"), which keeps the last colour. Read
	// into a Float, because colours with an alpha byte do not fit a signed
	// 32-bit integer.
	public static function parseColour(field:String):Null<Float> {
		var hex = field.length > 2 && field.charAt(0) == "0" && field.charAt(1) == "x";
		var base = hex ? 16 : 10;
		var start = hex ? 2 : (field.charAt(0) == "+" ? 1 : 0);
		if (field.length <= start) return null;
		var v:Float = 0;
		for (i in start...field.length) {
			var c = field.charCodeAt(i);
			var d:Int;
			if (c >= "0".code && c <= "9".code) d = c - "0".code;
			else if (hex && c >= "a".code && c <= "f".code) d = c - "a".code + 10;
			else if (hex && c >= "A".code && c <= "F".code) d = c - "A".code + 10;
			else return null;
			v = v * base + d;
			if (v > 4294967295.0) return null;
		}
		return v;
	}

	// Takes one line's tab-separated fields; false when the line cannot be
	// drawn (too few fields or an empty box), leaving this entry unused.
	public function show(f:Array<String>):Bool {
		if (f.length < 11) return false;
		var w = clamped(f[6], 0, MAX_SIZE);
		var h = clamped(f[7], 0, MAX_SIZE);
		if (w <= 0 || h <= 0) return false;
		place(f[0], w, h, clamped(f[8], 0, 400));

		if (f[9] != name) {
			name = f[9];
			nameField.text = name;
			nameField.visible = name != "";
		}
		var c = parseColour(f[5]);
		if (c != null && c != colour) {
			colour = c;
			// Only the name takes the speaker's colour; the text stays TEXT.
			var rgb:UInt = Std.int(c % 16777216.0);
			nameFormat.color = rgb;
			nameField.defaultTextFormat = nameFormat;
			nameField.setTextFormat(nameFormat);
		}
		if (f[10] != text) {
			text = f[10];
			textField.text = text;
		}

		root.x = clamped(f[1], -10000, 10000);
		root.y = clamped(f[2], -10000, 10000);
		var scale = clamped(f[3], 25, 400) / 100;
		root.scaleX = scale;
		root.scaleY = scale;
		root.alpha = clamped(f[4], 0, 100) / 100;

		if (!shown) {
			root.visible = true;
			shown = true;
		}
		return true;
	}

	// Lays the box out around (0, 0): the tail's tip for a bubble, the middle
	// of the bottom edge for any other kind.
	function place(k:String, w:Float, h:Float, nh:Float):Void {
		if (k == kind && w == width && h == height && nh == nameHeight) return;
		kind = k;
		width = w;
		height = h;
		nameHeight = nh;
		var bubble = k == "b";
		var top = (bubble ? -TAIL : 0) - h;
		background.x = -w / 2;
		background.y = top;
		background.scaleX = Math.max(w, 2 * PAD) / UNIT;
		background.scaleY = Math.max(h, 2 * PAD) / UNIT;
		tail.visible = bubble;
		// A box narrower than its padding leaves no room for text; a field
		// of negative size would be drawn by the player as it sees fit.
		nameField.x = -w / 2 + PAD;
		nameField.y = top + PAD;
		nameField.width = Math.max(0, w - 2 * PAD);
		nameField.height = nh + 2;
		textField.x = -w / 2 + PAD;
		textField.y = top + PAD + nh;
		textField.width = Math.max(0, w - 2 * PAD);
		textField.height = Math.max(0, h - 2 * PAD - nh + 2);
	}

	public function hide():Void {
		if (shown) {
			root.visible = false;
			shown = false;
		}
	}
}
