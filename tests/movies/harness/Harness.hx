import flash.display.DisplayObject;
import flash.display.DisplayObjectContainer;
import flash.display.Loader;
import flash.events.Event;
import flash.events.IOErrorEvent;
import flash.external.ExternalInterface;
import flash.net.URLLoader;
import flash.net.URLLoaderDataFormat;
import flash.net.URLRequest;
import flash.system.ApplicationDomain;
import flash.system.LoaderContext;
import flash.text.TextField;
import flash.utils.ByteArray;

// Plays product movies as the game does and lets the test page drive them.
//
// A movie is loaded from its bytes into an application domain of its own
// (each movie brings its own copy of the compiler's runtime classes, which
// must not resolve to ours) and added to the stage, later loads above
// earlier ones. Its root functions are then called by path with a list of
// plain values, the way the game's movie system calls "root.orvix_set".
//
// Everything the page calls answers with a JSON text, so that null,
// undefined, booleans and numbers come back as the movie returned them.
class Harness {
	static var movies:Map<String, Movie> = new Map();
	// Values harness_set displaced, by movie name and path.
	static var displaced:Map<String, {value:Dynamic}> = new Map();
	// Frames the player has entered since the harness started: the page
	// waits for it to move on to know that what it changed has been drawn.
	static var frames:Int = 0;

	static function main() {
		flash.Lib.current.addEventListener(Event.ENTER_FRAME, function(_) frames++);
		ExternalInterface.addCallback("harness_frames", function() return reply(true, frames));
		ExternalInterface.addCallback("harness_load", load);
		ExternalInterface.addCallback("harness_status", status);
		ExternalInterface.addCallback("harness_call", call);
		ExternalInterface.addCallback("harness_get", get);
		ExternalInterface.addCallback("harness_tree", tree);
		ExternalInterface.addCallback("harness_unload", unload);
		ExternalInterface.addCallback("harness_set", set);
		ExternalInterface.addCallback("harness_restore", restore);
	}

	// Starts loading the movie at url under name; harness_status tells when
	// it is ready.
	static function load(name:String, url:String):String {
		if (movies.exists(name))
			return reply(false, null, "a movie named " + name + " is loaded");
		var movie = new Movie();
		movies.set(name, movie);
		var request = new URLLoader();
		request.dataFormat = URLLoaderDataFormat.BINARY;
		request.addEventListener(IOErrorEvent.IO_ERROR, function(e:IOErrorEvent) movie.state = "error: " + e.text);
		request.addEventListener(Event.COMPLETE, function(_) {
			var bytes:ByteArray = request.data;
			movie.loader.contentLoaderInfo.addEventListener(Event.INIT, function(_) movie.state = "ready");
			movie.loader.contentLoaderInfo.addEventListener(IOErrorEvent.IO_ERROR,
				function(e:IOErrorEvent) movie.state = "error: " + e.text);
			movie.loader.loadBytes(bytes, new LoaderContext(false, new ApplicationDomain(null)));
		});
		flash.Lib.current.addChild(movie.loader);
		request.load(new URLRequest(url));
		return reply(true, "loading");
	}

	static function status(name:String):String {
		var movie = movies.get(name);
		return movie == null ? reply(false, null, "no movie named " + name) : reply(true, movie.state);
	}

	// Calls the function at path ("root.orvix_set") with args. An argument
	// {int: n}, {uint: n} or {num: n} is passed as that number type; anything
	// else as it came from the page.
	static function call(name:String, path:String, args:Array<Dynamic>):String {
		var at = resolve(name, path);
		if (at.error != null)
			return reply(false, null, at.error);
		var fn:Dynamic = read(at.owner, at.key);
		if (!Reflect.isFunction(fn))
			return reply(false, null, path + " is not a function");
		var values:Array<Dynamic> = [];
		for (a in (args == null ? [] : args))
			values.push(argument(a));
		var result:Dynamic = null;
		var failure = guarded(function() result = Reflect.callMethod(at.owner, fn, values));
		return failure != null ? failure : reply(true, result);
	}

	// Reads the variable at path ("root.speech_stage").
	static function get(name:String, path:String):String {
		var at = resolve(name, path);
		if (at.error != null)
			return reply(false, null, at.error);
		var result:Dynamic = null;
		var failure = guarded(function() result = read(at.owner, at.key));
		return failure != null ? failure : reply(true, result);
	}

	// Puts value at path (a property of an object the movie owns, reached
	// through properties and, on display containers, child indexes:
	// "root.0.pool.2.textField"), to break a part of the movie on purpose.
	// The value it displaced is kept until harness_restore puts it back.
	static function set(name:String, path:String, value:Dynamic):String {
		var at = resolve(name, path);
		if (at.error != null)
			return reply(false, null, at.error);
		var key = name + " " + path;
		var failure = guarded(function() {
			if (!displaced.exists(key))
				displaced.set(key, {value: read(at.owner, at.key)});
			untyped at.owner[at.key] = argument(value);
		});
		return failure != null ? failure : reply(true, null);
	}

	static function restore(name:String, path:String):String {
		var key = name + " " + path;
		var kept = displaced.get(key);
		if (kept == null)
			return reply(false, null, "nothing was set at " + path);
		var at = resolve(name, path);
		if (at.error != null)
			return reply(false, null, at.error);
		var failure = guarded(function() untyped at.owner[at.key] = kept.value);
		displaced.remove(key);
		return failure != null ? failure : reply(true, null);
	}

	// Every display object of the movie, depth first: its path of child
	// indexes, class, whether it and all its parents are visible, its alpha,
	// its bounds on the stage, and for text fields the text, its colour, the
	// field's default format (font, size, alignment) and its flags.
	static function tree(name:String):String {
		var movie = movies.get(name);
		if (movie == null || movie.state != "ready")
			return reply(false, null, "no ready movie named " + name);
		var out:Array<Dynamic> = [];
		var failure = guarded(function() walk(movie.loader.content, "", true, out));
		return failure != null ? failure : reply(true, out);
	}

	static function unload(name:String):String {
		var movie = movies.get(name);
		if (movie == null)
			return reply(false, null, "no movie named " + name);
		movies.remove(name);
		flash.Lib.current.removeChild(movie.loader);
		movie.loader.unloadAndStop();
		return reply(true, "unloaded");
	}

	static function walk(d:DisplayObject, path:String, shown:Bool, out:Array<Dynamic>) {
		var stage = flash.Lib.current.stage;
		var b = d.getBounds(stage);
		var visible = shown && d.visible;
		var entry:Dynamic = {
			path: path,
			type: className(d),
			visible: visible,
			alpha: d.alpha,
			x: b.x,
			y: b.y,
			width: b.width,
			height: b.height
		};
		if (Std.isOfType(d, TextField)) {
			var t:TextField = cast d;
			entry.text = t.text;
			entry.color = t.textColor;
			// The format new text takes: what the movie set the field up with.
			var f = t.defaultTextFormat;
			entry.font = f.font;
			entry.size = f.size;
			entry.align = Std.string(f.align);
			entry.embedFonts = t.embedFonts;
			entry.selectable = t.selectable;
			entry.wordWrap = t.wordWrap;
			entry.multiline = t.multiline;
		}
		out.push(entry);
		if (Std.isOfType(d, DisplayObjectContainer)) {
			var c:DisplayObjectContainer = cast d;
			for (i in 0...c.numChildren)
				walk(c.getChildAt(i), path == "" ? Std.string(i) : path + "." + i, visible, out);
		}
	}

	// The class's name as the player knows it ("flash.text::TextField"); the
	// movie's own classes live in its domain, not in ours.
	static function className(d:DisplayObject):String {
		return untyped __global__["flash.utils.getQualifiedClassName"](d);
	}

	static function resolve(name:String, path:String):Place {
		var movie = movies.get(name);
		if (movie == null || movie.state != "ready")
			return {owner: null, key: null, error: "no ready movie named " + name};
		var parts = path.split(".");
		if (parts.length < 2 || parts[0] != "root")
			return {owner: null, key: null, error: "path must start with root.: " + path};
		var owner:Dynamic = movie.loader.content;
		for (i in 1...parts.length - 1) {
			owner = read(owner, parts[i]);
			if (owner == null)
				return {owner: null, key: null, error: parts.slice(0, i + 1).join(".") + " is null"};
		}
		return {owner: owner, key: parts[parts.length - 1], error: null};
	}

	static function read(owner:Dynamic, key:String):Dynamic {
		// A display container's children by their index, where it has no
		// property of that name.
		if (Std.isOfType(owner, DisplayObjectContainer) && ~/^[0-9]+$/.match(key) && !untyped owner.hasOwnProperty(key)) {
			var c:DisplayObjectContainer = cast owner;
			var i = Std.parseInt(key);
			return i < c.numChildren ? c.getChildAt(i) : null;
		}
		return untyped owner[key];
	}

	static function argument(a:Dynamic):Dynamic {
		if (a != null && untyped __typeof__(a) == "object" && !Std.isOfType(a, Array)) {
			if (Reflect.hasField(a, "int"))
				return (Std.int(Reflect.field(a, "int")) : Int);
			if (Reflect.hasField(a, "uint")) {
				var u:UInt = Std.int(Reflect.field(a, "uint"));
				return u;
			}
			if (Reflect.hasField(a, "num"))
				return (Reflect.field(a, "num") : Float);
		}
		return a;
	}

	// Runs f and turns a script error into a reply with the error's number.
	// Only the player's own Error fields are read: the compiler's generic
	// catch touches the stack trace, which this player does not give.
	static function guarded(f:Void->Void):String {
		try {
			f();
		} catch (e:flash.errors.Error) {
			return reply(false, null, "error " + e.errorID + ": " + e.message);
		}
		return null;
	}

	static function reply(ok:Bool, value:Dynamic, ?error:String):String {
		var type:String = untyped __typeof__(value);
		if (type == "number" && Std.isOfType(value, Int))
			type = "int";
		var out:Dynamic = {ok: ok, type: type};
		if (type != "undefined")
			out.value = value;
		if (error != null)
			out.error = error;
		return haxe.Json.stringify(out);
	}
}

private class Movie {
	public var state = "loading";
	public var loader = new Loader();

	public function new() {}
}

private typedef Place = {owner:Dynamic, key:String, error:String};
