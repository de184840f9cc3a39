import flash.display.Shape;
import flash.display.Sprite;
import flash.text.TextField;
import flash.text.TextFieldAutoSize;
import flash.text.TextFormat;
import flash.text.TextFormatAlign;

// The mod menu as the runtime describes it on every change: a banner with
// the title, the search line with its counter, up to ten rows and an
// optional description. Each call redraws everything from its arguments; the
// view keeps no menu state of its own, so a call can never disagree with an
// earlier one.
//
// The view is laid out in local units and scaled by SCALE around the point
// (X, Y), which therefore stays where it is on the stage.
class MenuView extends Sprite {
	public static inline var X = 72;
	public static inline var Y = 72;
	public static inline var W = 450;
	public static inline var BANNER_H = 100;
	public static inline var SUB_H = 38;
	public static inline var ROW_H = 38;
	public static inline var PAD = 12;
	public static inline var MAX_ROWS = 10;
	public static inline var SCALE = 1.5;
	public static inline var BANNER = 0x1B4F8A;
	public static inline var SUB_BG = 0x000000;
	public static inline var ROW_BG = 0x000000;
	public static inline var HIGHLIGHT = 0xF0F0F0;
	public static inline var TEXT = 0xF0F0F0;
	public static inline var TEXT_DARK = 0x101010;
	public static inline var SUB_TEXT = 0x8FB4E0;

	// A value that would run into its label's text is drawn smaller, down to
	// this share of its size (the whole size at or above it: players keep
	// font sizes whole), then cut with an ellipsis: label and value never
	// overlap. It keeps this gap to the label's text.
	static inline var VALUE_X = 320;
	static inline var VALUE_W = 190;
	static inline var VALUE_SIZE = 19;
	static inline var VALUE_MIN_SCALE = 0.7;
	static inline var VALUE_GAP = 8;
	static inline var ELLIPSIS = "\u2026";
	// The space a text field keeps around its text, and DejaVu Sans's ascent
	// (1901 of its 2048 units): a smaller value keeps the label's baseline.
	static inline var GUTTER = 2;
	static inline var ASCENT = 0.928;

	static inline var ROW_ALPHA = 0.6;
	static inline var BOX_INNER_SELECTED = 0xF0F0F0;
	static inline var BOX_INNER = 0x202020;
	static inline var LINK_MARK = "\u203A";

	var background:Shape;
	var title:TextField;
	var search:TextField;
	var counter:TextField;
	var labels:Array<TextField>;
	var values:Array<TextField>;
	var description:TextField;

	public function new(regular:String, bold:String) {
		super();
		scaleX = SCALE;
		scaleY = SCALE;
		x = X - X * SCALE;
		y = Y - Y * SCALE;
		visible = false;

		background = new Shape();
		addChild(background);
		title = field(bold, 40, TEXT, TextFormatAlign.CENTER);
		search = field(regular, 18, SUB_TEXT, TextFormatAlign.LEFT);
		counter = field(regular, 18, SUB_TEXT, TextFormatAlign.RIGHT);
		labels = [];
		values = [];
		for (i in 0...MAX_ROWS) {
			labels.push(field(regular, 19, TEXT, TextFormatAlign.LEFT));
			values.push(field(regular, VALUE_SIZE, TEXT, TextFormatAlign.RIGHT));
		}
		description = field(regular, 17, TEXT, TextFormatAlign.LEFT);
		description.wordWrap = true;
		description.multiline = true;
	}

	// title, search (null while no search runs), counter, rows (LF-separated,
	// each "kind TAB label TAB value"), selected row or -1, description, and
	// the two texts the runtime translates. Every argument may be missing or
	// of another type: a menu that draws something is better than a script
	// error in the game's UI.
	public function orvix_set(?title:Dynamic, ?search:Dynamic, ?counter:Dynamic, ?rows:Dynamic, ?selected:Dynamic,
			?description:Dynamic, ?searchLabel:Dynamic, ?noMatches:Dynamic):Bool {
		var g = background.graphics;
		g.clear();
		var y:Float = Y;

		rect(X, y, W, BANNER_H, BANNER, 1);
		show(this.title, X, y + 25, W, 54, text(title), TEXT);
		y += BANNER_H;

		rect(X, y, W, SUB_H, SUB_BG, 1);
		var line = search == null ? "" : (searchLabel == null ? "Search:" : text(searchLabel)) + " " + text(search) + "_";
		show(this.search, X + PAD, y + 8, 336, SUB_H, line, SUB_TEXT);
		show(this.counter, 420, y + 8, 90, SUB_H, text(counter), SUB_TEXT);
		y += SUB_H;

		var lines = rows == null || text(rows) == "" ? [] : text(rows).split("\n");
		var chosen = index(selected);
		for (i in 0...MAX_ROWS) {
			var label = labels[i];
			var value = values[i];
			label.visible = i < lines.length;
			value.visible = i < lines.length;
			if (i >= lines.length)
				continue;
			var fields = lines[i].split("\t");
			var kind = fields.length > 0 ? fields[0] : "";
			var isSelected = i == chosen;
			var colour = isSelected ? TEXT_DARK : TEXT;
			if (isSelected)
				rect(X, y, W, ROW_H, HIGHLIGHT, 1);
			else
				rect(X, y, W, ROW_H, ROW_BG, ROW_ALPHA);
			show(label, X + PAD, y + 7, 276, ROW_H, fields.length > 1 ? fields[1] : "", colour);
			var shown = switch (kind) {
				case "0", "1": "";
				case "s": LINK_MARK;
				default: fields.length > 2 ? fields[2] : "";
			}
			showValue(label, value, y + 7, shown, colour);
			if (kind == "0" || kind == "1") {
				rect(490, y + 9, 20, 20, colour, 1);
				rect(492, y + 11, 16, 16, isSelected ? BOX_INNER_SELECTED : BOX_INNER, 1);
				if (kind == "1")
					rect(495, y + 14, 10, 10, colour, 1);
			}
			y += ROW_H;
		}

		if (lines.length == 0) {
			rect(X, y, W, ROW_H, 0x000000, ROW_ALPHA);
			labels[0].visible = true;
			show(labels[0], X + PAD, y + 7, W - 2 * PAD, ROW_H, noMatches == null ? "No matches" : text(noMatches), TEXT);
			y += ROW_H;
		}

		var about = description == null ? "" : text(description);
		this.description.visible = about != "";
		if (about != "") {
			y += 4;
			rect(X, y, W, 4, BANNER, 1);
			var d = this.description;
			d.autoSize = TextFieldAutoSize.NONE;
			show(d, X + PAD, y + 10, W - 2 * PAD, 60, about, TEXT);
			d.autoSize = TextFieldAutoSize.LEFT;
			rect(X, y + 4, W, d.height + 14, 0x000000, ROW_ALPHA);
		}

		visible = true;
		return true;
	}

	public function orvix_hide():Bool {
		visible = false;
		return true;
	}

	// The value in its field at the row's right end while it fits there clear
	// of the label's text; otherwise in the room between that text and the
	// right end, smaller, and at the smallest size cut to fit.
	static function showValue(label:TextField, value:TextField, top:Float, s:String, colour:Int) {
		resize(value, VALUE_SIZE);
		show(value, VALUE_X, top, VALUE_W, ROW_H, s, colour);
		if (s == "")
			return;
		var right = VALUE_X + VALUE_W;
		var labelEnd = label.text == "" ? label.x : Math.min(label.x + label.width, label.x + GUTTER + label.textWidth);
		var left = labelEnd + VALUE_GAP;
		if (value.textWidth + 2 * GUTTER <= VALUE_W && right - GUTTER - value.textWidth >= left)
			return;

		value.x = left;
		value.width = right - left;
		var room = value.width - 2 * GUTTER;
		var smallest = Math.ceil(VALUE_SIZE * VALUE_MIN_SCALE);
		var size = VALUE_SIZE;
		while (value.textWidth > room && size > smallest) {
			size--;
			resize(value, size);
		}
		if (value.textWidth > room)
			cut(value, s, room);
		value.y = top + (VALUE_SIZE - size) * ASCENT;
		value.textColor = colour;
	}

	// The longest start of s that fits the room with the ellipsis after it.
	static function cut(f:TextField, s:String, room:Float) {
		var n = s.length;
		while (n > 0) {
			n--;
			// Never half of a surrogate pair.
			if (n > 0 && StringTools.fastCodeAt(s, n - 1) >= 0xD800 && StringTools.fastCodeAt(s, n - 1) < 0xDC00)
				n--;
			f.text = StringTools.rtrim(s.substr(0, n)) + ELLIPSIS;
			if (f.textWidth <= room)
				return;
		}
	}

	// The field's size, for its text now and for text set later.
	static function resize(f:TextField, size:Int) {
		var format = f.defaultTextFormat;
		format.size = size;
		f.defaultTextFormat = format;
		f.setTextFormat(format);
	}

	function field(font:String, size:Int, colour:Int, align:TextFormatAlign):TextField {
		var f = new TextField();
		f.embedFonts = true;
		f.selectable = false;
		f.defaultTextFormat = new TextFormat(font, size, colour, null, null, null, null, null, align);
		addChild(f);
		return f;
	}

	// The colour is set after the text: a new text may take the field's
	// starting format, and a row's colour changes with the selection.
	static function show(f:TextField, x:Float, y:Float, w:Float, h:Float, s:String, colour:Int) {
		f.x = x;
		f.y = y;
		f.width = w;
		f.height = h;
		f.text = s;
		f.textColor = colour;
	}

	function rect(x:Float, y:Float, w:Float, h:Float, colour:Int, alpha:Float) {
		var g = background.graphics;
		g.beginFill(colour, alpha);
		g.drawRect(x, y, w, h);
		g.endFill();
	}

	static function text(v:Dynamic):String {
		return v == null ? "" : Std.string(v);
	}

	// The selected row arrives as an int; anything that is not a whole number
	// selects nothing.
	static function index(v:Dynamic):Int {
		if (v == null)
			return -1;
		if (Std.isOfType(v, Float)) {
			var f:Float = v;
			return Math.isFinite(f) && Math.floor(f) == f && Math.abs(f) < 2147483648.0 ? Std.int(f) : -1;
		}
		var parsed = Std.parseInt(text(v));
		return parsed == null ? -1 : parsed;
	}
}
